/* Stand-ins for the CUDA runtime and driver libraries: every entry point the loader resolves,
 * answering success. FAKE_RUNTIME builds the runtime's three; otherwise the driver's, with
 * NO_UUID_V2 or NO_COPY_2D leaving one out. The UUIDs tell which UUID entry point was called. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Each function discards its inputs, writes a fixed value through any out parameter and returns 0.
   Nothing is remembered between calls, so order does not matter, and a release or free is accepted
   for whatever value it is given. The macro keeps these symbols exported even in a build whose
   default visibility is hidden, so a lookup by name can find them. */
#define EXPORT __attribute__((visibility("default")))

#ifdef FAKE_RUNTIME
EXPORT int cudaDeviceSynchronize(void) { return 0; }
EXPORT int cudaFree(void* p) { (void)p; return 0; }
/* Ordinal 1 can be told apart from a caller's variable that was left at zero. */
EXPORT int cudaGetDevice(int* device) { *device = 1; return 0; }
#else
EXPORT int cuMemExportToShareableHandle(void* h, uint64_t m, int t, uint64_t f) { (void)h; (void)m; (void)t; (void)f; return 0; }
EXPORT int cuMemGetAllocationGranularity(size_t* g, const void* p, int o) { (void)p; (void)o; *g = 65536; return 0; }
EXPORT int cuMemCreate(uint64_t* h, size_t s, const void* p, uint64_t f) { (void)s; (void)p; (void)f; *h = 1; return 0; }
EXPORT int cuMemFree(uint64_t p) { (void)p; return 0; }
EXPORT int cuMemAddressReserve(uint64_t* p, size_t s, size_t a, uint64_t addr, uint64_t f) { (void)s; (void)a; (void)addr; (void)f; *p = 0; return 0; }
EXPORT int cuMemMap(uint64_t p, size_t s, size_t o, uint64_t h, uint64_t f) { (void)p; (void)s; (void)o; (void)h; (void)f; return 0; }
EXPORT int cuMemSetAccess(uint64_t p, size_t s, const void* d, size_t c) { (void)p; (void)s; (void)d; (void)c; return 0; }
EXPORT int cuMemUnmap(uint64_t p, size_t s) { (void)p; (void)s; return 0; }
EXPORT int cuMemRelease(uint64_t h) { (void)h; return 0; }
EXPORT int cuMemcpy(uint64_t d, uint64_t s, size_t n) { (void)d; (void)s; (void)n; return 0; }
#ifndef NO_COPY_2D
EXPORT int cuMemcpy2D_v2(const void* c) { (void)c; return 0; }
#endif
EXPORT int cuMemAddressFree(uint64_t p, size_t s) { (void)p; (void)s; return 0; }
EXPORT int cuCtxSynchronize(void) { return 0; }
/* The queried address comes back as its own base, so an offset computed as address minus base is
   0. */
EXPORT int cuMemGetAddressRange_v2(uint64_t* b, size_t* s, uint64_t p) { *b = p; *s = 0; return 0; }
#ifndef NO_UUID_V2
/* Device 1 gets sixteen bytes of 0xA1 here, against 0xB1 from cuDeviceGetUuid, so the first byte
   identifies both the entry point and the ordinal. */
EXPORT int cuDeviceGetUuid_v2(unsigned char* uuid, int device) { memset(uuid, 0xA0 + device, 16); return 0; }
#endif
EXPORT int cuDeviceGetUuid(unsigned char* uuid, int device) { memset(uuid, 0xB0 + device, 16); return 0; }
EXPORT int cuImportExternalMemory(void** m, const void* d) { (void)d; *m = 0; return 0; }
EXPORT int cuExternalMemoryGetMappedBuffer(uint64_t* p, void* m, const void* d) { (void)m; (void)d; *p = 0; return 0; }
EXPORT int cuDestroyExternalMemory(void* m) { (void)m; return 0; }
#endif
