// Typed input that gives its bytes and then, instead of ending, fails as a terminal that goes away,
// a failing disk or a string that cannot grow does.

#ifndef PHONEBOOK_TESTING_FAILING_INPUT_H_
#define PHONEBOOK_TESTING_FAILING_INPUT_H_

#include <ios>
#include <streambuf>
#include <string>
#include <utility>

namespace testing_support {

// What a file stream's buffer throws when a read of its file fails; the stream turns it into
// badbit.
[[noreturn]] inline void throwReadError() { throw std::ios::failure("read error"); }

class FailingInput : public std::streambuf {
 public:
  // Gives `bytes`, then throws what `fail` throws at the next read; with no `fail`, the input ends
  // there instead.
  explicit FailingInput(std::string bytes, void (*fail)() = nullptr)
      : bytes_(std::move(bytes)), fail_(fail) {
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
  }

  FailingInput(const FailingInput&) = delete;
  FailingInput& operator=(const FailingInput&) = delete;

 protected:
  int_type underflow() override {
    if (fail_ != nullptr) {
      fail_();
    }
    return traits_type::eof();
  }

 private:
  std::string bytes_;  // what can be read before the failure
  void (*fail_)();     // throws, or null
};

}  // namespace testing_support

#endif  // PHONEBOOK_TESTING_FAILING_INPUT_H_
