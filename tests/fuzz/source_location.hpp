// std::source_location for clang before 15 with libstdc++: that <source_location>
// is empty unless the compiler has __builtin_source_location, which clang
// gained only in version 15. The fuzz build forces this header into every
// source file when the check in CMakeLists.txt finds the class missing; the
// same builtins clang does have (__builtin_FILE, __builtin_LINE, ...) give the
// caller's location when they stand in default arguments, as in the library's
// own version.
#pragma once

#include <cstdint>
#include <version>

#if !defined(__cpp_lib_source_location) && defined(__clang__) && !__has_builtin(__builtin_source_location)
// Included first, so that a later #include <source_location> is a no-op.
#include <source_location>

namespace std {

struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             uint_least32_t line = __builtin_LINE(),
                                             uint_least32_t column = __builtin_COLUMN()) noexcept {
        source_location where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        where.column_ = column;
        return where;
    }

    constexpr source_location() noexcept = default;

    constexpr uint_least32_t line() const noexcept { return line_; }
    constexpr uint_least32_t column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    uint_least32_t line_ = 0;
    uint_least32_t column_ = 0;
};

}  // namespace std
#endif
