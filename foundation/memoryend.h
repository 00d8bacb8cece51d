// What a program does when memory runs out.
//
// An allocation can fail anywhere: in the global allocator under every
// container and text, or in the allocations that may fail (std::nothrow) of
// the database engine and the containers. No caller can turn all of them
// into an Error, and a failure met as a null pointer half-way down the
// engine would come back as something else (a table "corrupt", a layout
// "not supported"). So a program that installs the memory end answers every
// one of them alike: the interrupt hooks run on the thread that met it
// (InterruptHooks::EndForMemory: they report, take away what the run must
// not leave and remove its lock), and the process ends with status -1
// (255). A reserve set aside at installation is given back first, so that
// the hooks have memory to work with.
//
// The program installs it; the libraries' own tests run without it, and
// their allocations that may fail then answer null as before.
//
// The report. What the process says when memory runs out is kept ready, in a
// fixed buffer, so that saying it takes no memory: the program sets it
// before anything that may allocate (its start-up code runs ahead of every
// other static initialiser) and again whenever what a run would say
// changes. It is written once: by the hook that reports the end
// (WriteMemoryEndReport), else by the memory end itself once the hooks ran,
// or at once when a hook meets the end again (the rest of the hooks are
// then skipped: nothing is left to run them with).
//
// Fault injection: tests arm a fault, and one later allocation that may
// fail (AllocateOrNull and NewArrayOrNull, the engine's node allocations)
// fails as if memory had run out.
//
// Thread rules: installation once, at start-up; the end may be met on any
// thread. The fault is process-wide; tests arm it while no other thread
// allocates through these calls.
#ifndef QF_FOUNDATION_MEMORYEND_H_
#define QF_FOUNDATION_MEMORYEND_H_

#include <cstddef>
#include <new>

// Sets the reserve aside and makes memory that runs out end the process as
// above: for the global allocator (its new-handler), for a std::bad_alloc
// that nobody catches, and for MemoryRanOut. Calling it again does nothing.
void InstallMemoryEnd();

// Sets the report (copied; a text past kMemoryEndReportMax bytes is cut
// there). Called on one thread at a time.
inline constexpr size_t kMemoryEndReportMax = 8192;
void SetMemoryEndReport(const char *text, size_t length);
// Writes the report through the process-wide error reporter as a report
// before exit is written (ErrorReporter::WriteTextBeforeExit), unless it
// was written already; nothing while none is set.
void WriteMemoryEndReport(int wait_ms);

// For an allocation that may fail and did: ends the process when the memory
// end is installed; returns when it is not (the caller goes on with its own
// failure path).
void MemoryRanOut();

// The fault-injection seam: true when this allocation is to fail. Each call
// counts towards an armed fault.
bool AllocationFaultFires();
// Arms the fault: the allocation after skip more ones fails (0: the next).
void ArmAllocationFault(int skip);
// Disarms the fault and zeroes the count below.
void ClearAllocationFault();
// The allocations that went through the seam since ClearAllocationFault.
int AllocationChecks();

// new (std::nothrow) T, through the seam; on failure MemoryRanOut, then
// null.
template <typename T>
T *NewOrNull() {
  T *p = AllocationFaultFires() ? nullptr : new (std::nothrow) T;
  if (!p) MemoryRanOut();
  return p;
}
// new (std::nothrow) T[n], through the seam; on failure MemoryRanOut, then
// null.
template <typename T>
T *NewArrayOrNull(size_t n) {
  T *p = AllocationFaultFires() ? nullptr : new (std::nothrow) T[n];
  if (!p) MemoryRanOut();
  return p;
}
// The same with every element value-initialised (zero bytes for char).
template <typename T>
T *NewZeroedArrayOrNull(size_t n) {
  T *p = AllocationFaultFires() ? nullptr : new (std::nothrow) T[n]();
  if (!p) MemoryRanOut();
  return p;
}
// ::operator new(size, std::nothrow), through the seam; on failure
// MemoryRanOut, then null.
void *AllocateOrNull(size_t size);

#endif  // QF_FOUNDATION_MEMORYEND_H_
