// The image library's error: a printf-formatted message of at most 511 characters.
#pragma once

#include <exception>
#include <new>

class ExceptionEx : public std::exception {
  public:
    explicit ExceptionEx(const char* format, ...) __attribute__((format(printf, 2, 3)));
    ExceptionEx(const ExceptionEx& other) noexcept;
    ExceptionEx& operator=(const ExceptionEx& other) noexcept;
    ~ExceptionEx() override;

    const char* what() const noexcept override;
    // Throws a copy of this exception.
    [[noreturn]] virtual void Raise() const;

  private:
    // std::exception on this runtime cannot hold a text, so the message lives here.
    char message[512];
};

// Allocation failure of a reader, reported under the text the surface
// classifies as memory exhaustion.
class BadAllocation : public std::bad_alloc {
  public:
    const char* what() const noexcept override { return "bad allocation"; }
};
