// A report as a tree of values (null, true or false, numbers, texts, lists
// and objects whose keys keep their order), for every form a report takes:
// JSON text for avfinfo --json, Python objects for the Python package.
//
//   const avf::ReportValue v = avf::check_value(avf::check("night.avf"));
//   std::puts(avf::to_json(v).c_str());
#ifndef AVF_VALUE_H
#define AVF_VALUE_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace avf {

class ReportValue {
public:
  enum class Kind { Null, Bool, Int, Real, Text, List, Object };

  ReportValue() = default; // null
  static ReportValue boolean(bool v);
  static ReportValue integer(long long v);
  static ReportValue real(double v); // null when not finite
  static ReportValue text(std::string v);
  static ReportValue text_or_null(std::string v); // null when empty
  static ReportValue list();
  static ReportValue object();

  // Appends to a list, or a member to an object; returns *this. Either on a
  // value of another kind throws std::logic_error.
  ReportValue &push(ReportValue v);
  ReportValue &add(std::string key, ReportValue v);

  Kind kind() const { return kind_; }
  bool as_bool() const { return int_ != 0; }
  long long as_int() const { return int_; }
  double as_real() const { return real_; }
  // A real whose JSON text reads back as a whole number ("%.17g" gives it no
  // point and no exponent): JSON's readers give it as an integer.
  bool real_is_whole() const;
  const std::string &as_text() const { return text_; }
  const std::vector<ReportValue> &items() const { return items_; }
  const std::vector<std::pair<std::string, ReportValue>> &members() const { return members_; }
  // The member `key` of an object, or null.
  const ReportValue &operator[](std::string_view key) const;

private:
  Kind kind_ = Kind::Null;
  long long int_ = 0;
  double real_ = 0;
  std::string text_;
  std::vector<ReportValue> items_;
  std::vector<std::pair<std::string, ReportValue>> members_;
};

// The value as JSON text on one line: ", " between items and members, ": "
// after keys. Texts may hold any byte: valid UTF-8 passes as it is, and every
// other byte b becomes \udcXX (the lone surrogate U+DC00 + b), which Python's
// os.fsencode turns back into the byte.
std::string to_json(const ReportValue &v);

} // namespace avf

#endif
