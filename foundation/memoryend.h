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
