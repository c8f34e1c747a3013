/*
 * Formats the error text once into an array inside the object, so copying it, as a throw does,
 * allocates nothing and cannot fail.
 */
#include "graphic/ExceptionEx.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

ExceptionEx::ExceptionEx(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf stops at 511 characters and always terminates.
    if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = 0;
    va_end(args);
}

ExceptionEx::ExceptionEx(const ExceptionEx& other) noexcept : std::exception(other)
{
    std::memcpy(message, other.message, sizeof message);
}

ExceptionEx& ExceptionEx::operator=(const ExceptionEx& other) noexcept
{
    std::exception::operator=(other);
    std::memcpy(message, other.message, sizeof message);
    return *this;
}

ExceptionEx::~ExceptionEx() = default;

const char* ExceptionEx::what() const noexcept { return message; }

// The thrown copy is a plain ExceptionEx, so raising through a derived class loses the derived
// part.
void ExceptionEx::Raise() const { throw ExceptionEx(*this); }
