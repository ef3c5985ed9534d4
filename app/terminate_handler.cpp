// The C++ runtime's default terminate handler prints the pending
// exception's type, demangled: that links the runtime's whole demangler
// (some 45 KB) into a program that carries its runtime with it. Nothing in
// the players is meant to throw past main, so terminate just aborts. This
// definition stands in for the runtime's own, which the linker then leaves
// out.
#include <cstdlib>

// NOLINTBEGIN(bugprone-reserved-identifier): the runtime's own names, replaced on purpose
namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler();

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
// NOLINTEND(bugprone-reserved-identifier)
