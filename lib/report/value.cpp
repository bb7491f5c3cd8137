/*
 * Builds report trees and writes them as JSON. Each static factory starts from a default null
 * value and sets only the kind and the one field that kind reads: Bool and Int share int_, Real
 * uses real_, Text uses text_, and List and Object start empty and grow through push and add.
 * to_json hands one string to json_value, which appends each value in place and recurses through
 * items and members. Every text and key passes through json_text for escaping and byte checks.
 */
#include "value.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "textf.h"

namespace avf {

// as_bool reads int_ back as nonzero, so true is stored as 1.
ReportValue ReportValue::boolean(bool v) {
  ReportValue r;
  r.kind_ = Kind::Bool;
  r.int_ = v;
  return r;
}

ReportValue ReportValue::integer(long long v) {
  ReportValue r;
  r.kind_ = Kind::Int;
  r.int_ = v;
  return r;
}

ReportValue ReportValue::real(double v) {
  ReportValue r;
  // JSON has no form for NaN or infinity, which %.17g would print as words, so such a value stays
  // null.
  if (!std::isfinite(v)) return r;
  r.kind_ = Kind::Real;
  r.real_ = v;
  return r;
}

ReportValue ReportValue::text(std::string v) {
  ReportValue r;
  r.kind_ = Kind::Text;
  r.text_ = std::move(v);
  return r;
}

ReportValue ReportValue::text_or_null(std::string v) { return v.empty() ? ReportValue() : text(std::move(v)); }

ReportValue ReportValue::list() {
  ReportValue r;
  r.kind_ = Kind::List;
  return r;
}

ReportValue ReportValue::object() {
  ReportValue r;
  r.kind_ = Kind::Object;
  return r;
}

ReportValue &ReportValue::push(ReportValue v) {
  if (kind_ != Kind::List) throw std::logic_error("ReportValue::push on a value that is no list");
  items_.push_back(std::move(v));
  return *this;
}

// Keys are not checked for repeats: a second add of the same key appends another member, and
// operator[] finds only the first.
ReportValue &ReportValue::add(std::string key, ReportValue v) {
  if (kind_ != Kind::Object) throw std::logic_error("ReportValue::add on a value that is no object");
  members_.emplace_back(std::move(key), std::move(v));
  return *this;
}

// For example, 3.0 prints as "3" and is whole, while 0.5 ("0.5") and 1e20 ("1e+20") are not.
bool ReportValue::real_is_whole() const {
  const std::string t = textf("%.17g", real_);
  return t.find_first_of(".e") == std::string::npos;
}

const ReportValue &ReportValue::operator[](std::string_view key) const {
  // A function-local static gives a null that outlives the call, so a missing key can still be
  // returned by reference.
  static const ReportValue none;
  for (const auto &[k, v] : members_)
    if (k == key) return v;
  return none;
}

namespace {

void json_text(std::string &j, std::string_view s) {
  j += '"';
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      j += '\\';
      j += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      j += textf("\\u%04x", c);
      ++i;
    } else if (c < 0x80) {
      j += static_cast<char>(c);
      ++i;
    } else {
      // The length of a well-formed UTF-8 sequence starting here, or 0.
      std::size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
      // A sequence cut short by the end of the text counts as invalid.
      if (n > s.size() - i) n = 0;
      // Each following byte must be a continuation byte of the form 10xxxxxx.
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) n = 0;
      if (n == 3) {
        const unsigned char d = static_cast<unsigned char>(s[i + 1]);
        if ((c == 0xe0 && d < 0xa0) || (c == 0xed && d >= 0xa0)) n = 0; // overlong, or a surrogate
      } else if (n == 4) {
        const unsigned char d = static_cast<unsigned char>(s[i + 1]);
        if ((c == 0xf0 && d < 0x90) || (c == 0xf4 && d >= 0x90)) n = 0; // overlong, or beyond U+10FFFF
      }
      if (n) {
        j.append(s.substr(i, n));
        i += n;
      } else {
        // Only this one byte is consumed, so each byte after an invalid lead byte is examined
        // afresh on its own.
        j += textf("\\udc%02x", c);
        ++i;
      }
    }
  }
  j += '"';
}

void json_value(std::string &j, const ReportValue &v) {
  switch (v.kind()) {
  case ReportValue::Kind::Null:
    j += "null";
    return;
  case ReportValue::Kind::Bool:
    j += v.as_bool() ? "true" : "false";
    return;
  case ReportValue::Kind::Int:
    j += std::to_string(v.as_int());
    return;
  case ReportValue::Kind::Real:
    // Seventeen significant digits let a double read back unchanged; a whole value prints without
    // a point, which real_is_whole detects.
    j += textf("%.17g", v.as_real());
    return;
  case ReportValue::Kind::Text:
    json_text(j, v.as_text());
    return;
  case ReportValue::Kind::List:
    j += '[';
    for (std::size_t i = 0; i < v.items().size(); ++i) {
      if (i) j += ", ";
      json_value(j, v.items()[i]);
    }
    j += ']';
    return;
  case ReportValue::Kind::Object:
    j += '{';
    for (std::size_t i = 0; i < v.members().size(); ++i) {
      if (i) j += ", ";
      json_text(j, v.members()[i].first);
      j += ": ";
      json_value(j, v.members()[i].second);
    }
    j += '}';
    return;
  }
}

} // namespace

std::string to_json(const ReportValue &v) {
  std::string j;
  json_value(j, v);
  return j;
}

} // namespace avf
