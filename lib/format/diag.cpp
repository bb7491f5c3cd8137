/*
 * Sends each formatted message to the innermost live MessageCapture on this thread (to its
 * handler, else into its text), or else to stderr; captures chain through outer_, so they must end
 * in reverse order of creation.
 */
#include "diag.h"

#include <cstdarg>
#include <cstdio>

namespace avf {

namespace {
thread_local MessageCapture *current = nullptr;
} // namespace

MessageCapture::MessageCapture() : outer_(current) { current = this; }

MessageCapture::MessageCapture(std::function<void(const std::string &)> handler)
    : outer_(current), handler_(std::move(handler)) {
  current = this;
}

MessageCapture::~MessageCapture() { current = outer_; }

void deliver(const char *text, std::size_t len) {
  if (current && current->handler_)
    current->handler_(std::string(text, len));
  else if (current)
    current->text_.append(text, len);
  else
    std::fwrite(text, 1, len, stderr);
}

} // namespace avf

void avf_message(const char *fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    avf::deliver(small, static_cast<std::size_t>(n));
    return;
  }
  // vsnprintf returned the untruncated length; a longer text is formed again into n+1 bytes, after
  // a fresh va_start because the first pass used up ap.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  avf::deliver(big.data(), static_cast<std::size_t>(n));
}
