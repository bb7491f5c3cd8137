// The one channel every message of the format library goes through.
//
// Readers, writers and the scan table builder describe a failure in one fixed
// text (and a few warnings); the caller decides where the text goes. By
// default each message is written to the standard error stream the moment it
// is formed, so it interleaves with a program's own output exactly as a direct
// write would. A caller that wants the texts (to show them its own way, to
// keep a program's standard error clean, to carry them in an error result)
// takes them for a scope with a MessageCapture.
//
//   {
//     avf::MessageCapture said;             // the library's messages, for this scope
//     if (get_avf_hdr(fp, info) != 0) std::fputs(said.text().c_str(), log);
//   }
#ifndef AVF_DIAG_H
#define AVF_DIAG_H

#include <cstddef>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

// Sends one message, formed as printf forms it, through the channel: to the
// innermost MessageCapture alive on this thread, else to stderr.
void avf_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

namespace avf {

// While it lives, the library's messages on this thread are appended to its
// text instead of being written. Captures nest: the innermost one takes the
// messages; when it goes, the one around it takes them again.
class MessageCapture {
public:
  MessageCapture();
  // Hands each message to `handler` as it is formed instead of keeping it
  // (a program that must erase a progress line before a message appears).
  explicit MessageCapture(std::function<void(const std::string &)> handler);
  ~MessageCapture();
  MessageCapture(const MessageCapture &) = delete;
  MessageCapture &operator=(const MessageCapture &) = delete;

  // The messages taken so far, in order, "\n" included.
  const std::string &text() const { return text_; }
  // Takes the messages out, leaving the capture empty and still taking.
  std::string take() { return std::exchange(text_, std::string()); }

private:
  friend void deliver(const char *text, std::size_t len);
  MessageCapture *outer_;
  std::function<void(const std::string &)> handler_;
  std::string text_;
};

// Runs f() with the library's messages taken; `messages` receives them.
template <class F> auto capture_messages(std::string &messages, F &&f) {
  MessageCapture cap;
  if constexpr (std::is_void_v<decltype(f())>) {
    f();
    messages = cap.take();
  } else {
    auto r = f();
    messages = cap.take();
    return r;
  }
}

} // namespace avf

#endif
