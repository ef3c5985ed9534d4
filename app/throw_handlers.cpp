// The C++ runtime's helpers that throw for the standard containers (a
// string or vector too long, an allocation that fails, an index out of
// range) bring the runtime's whole family of exception classes and their
// message formatting with them: some 57 KB in the Windows stub, which
// carries its runtime. Nothing in the players catches an exception, so a throw would
// end in terminate and abort (terminate_handler.cpp); these definitions
// abort at once instead and stand in for the runtime's own, which the
// linker then leaves out. Only the Windows stub links this: its song
// arrives at run time in containers, and it has the players' size limit.
// Should a later change call another of the runtime's throwing helpers,
// the link fails on a second definition of these, not silently.
#include <cstdlib>
#include <string>

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl50-cpp,cert-dcl58-cpp): the runtime's own, replaced
namespace std {

void __throw_bad_alloc() { std::abort(); }
void __throw_bad_array_new_length() { std::abort(); }
void __throw_length_error(const char*) { std::abort(); }
void __throw_logic_error(const char*) { std::abort(); }
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }

}  // namespace std
// NOLINTEND(bugprone-reserved-identifier,cert-dcl50-cpp,cert-dcl58-cpp)
