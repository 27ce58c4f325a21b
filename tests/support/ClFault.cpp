// The OpenCL fault injector (see ClFault.h).  Each intercepted entry point counts its call,
// returns the armed status when this call is the armed one, and otherwise forwards to the next
// definition in the process (the OpenCL loader) found with dlsym(RTLD_NEXT).
#include "ClFault.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One fault waiting for its call. `k` is the absolute number of the call since the counters were
// last zeroed, not the relative one a test passes to Arm, so Fault can compare it with the counter
// directly. An entry stays in its list after it fires, but the counter only grows until Reset, so
// it cannot fire twice.
struct Armed {
    int k;
    cl_int status;
};

// Shared by the intercepted calls, which may come from several threads, and the test controls;
// each access takes `mutex`. The mutex is not recursive, so code that holds it must not call
// another function here that locks it.
struct State {
    std::mutex mutex;
    std::string deviceNamePrefix;
    // Keyed by OpenCL function name; a name with no entry has not been called or armed since the
    // last Reset.
    std::map<std::string, int> calls;
    // A list per function, so that several calls of the same function can be armed at once.
    std::map<std::string, std::vector<Armed>> armed;
    bool holdWrites = false;
    std::map<cl_command_queue, cl_event> gates;  // one closed user event per queue with held writes
};

// Built on first use, so a call that arrives while other static objects are still being
// constructed finds a ready state.
State& GetState() {
    static State* state = new State;  // never destroyed: drivers may call in at exit
    return *state;
}

// Counts the call; true with the status when it is an armed one.
bool Fault(const char* name, cl_int* status) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Incremented before the comparison, so the first call is number 1, matching the 1-based `k`
    // of Arm. It also happens before any early return, so failed and forwarded calls both count.
    const int call = ++state.calls[name];
    // Uses find, not [], so that asking about a function that was never armed adds no empty list.
    auto it = state.armed.find(name);
    if (it == state.armed.end()) return false;
    for (const Armed& a : it->second) {
        // Equality rather than "at least": only the chosen call fails and later ones reach the
        // driver again. If two entries name the same call, the one armed first wins.
        if (a.k == call) {
            *status = a.status;
            return true;
        }
    }
    return false;
}

// Returns a copy made under the lock, so the caller can go on using it while another thread
// changes the prefix.
std::string DeviceNamePrefix() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.deviceNamePrefix;
}

// The next definition after the injector, or, where the linker dropped the loader because the
// injector already satisfied every reference, the loader's own one.
void* Real(const char* name) {
    // A plain reference to the function by name would find the injector's own definition and
    // recurse; RTLD_NEXT searches only the objects loaded after this one.
    void* function = dlsym(RTLD_NEXT, name);
    if (function == nullptr) {
        // Opened once and never closed, so pointers taken from it stay valid for the life of the
        // process. The lookup goes through this handle and so skips the injector's definitions. If
        // the open fails, `function` stays null and the check below ends the process.
        static void* loader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_GLOBAL);
        if (loader != nullptr) function = dlsym(loader, name);
    }
    // Callers call through the pointer without testing it, so a missing function must stop here,
    // with its name, rather than as a jump to null.
    if (function == nullptr) {
        std::fprintf(stderr, "clfault: no OpenCL definition of %s after the injector\n", name);
        std::abort();
    }
    return function;
}

// `Function` is the function's type, taken by callers with decltype from the OpenCL header. The
// cast checks nothing, so the type and the name string must be for the same function.
template <class Function>
Function* RealFunction(const char* name) {
    return reinterpret_cast<Function*>(Real(name));
}

// Opens every gate (the held writes run) and forgets them.
void OpenGates() {
    // Looked up through Real rather than called by name, so the injector's own release of an event
    // is neither counted nor failed by an armed clReleaseEvent. The static keeps the pointer after
    // the first lookup.
    static auto setStatus = RealFunction<decltype(::clSetUserEventStatus)>("clSetUserEventStatus");
    static auto release = RealFunction<decltype(::clReleaseEvent)>("clReleaseEvent");
    std::map<cl_command_queue, cl_event> gates;
    {
        // The gates are moved out under the lock and completed after it is dropped, because
        // completing an event can start work in the driver that calls back into an intercepted
        // function, which needs the lock. The swap also gives each gate to one caller only: a
        // second thread finds the map empty, and a user event's status may be set only once.
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        gates.swap(state.gates);
    }
    for (auto& g : gates) {
        // Completion must come before the release: a user event dropped while still incomplete
        // could leave the commands waiting on it stuck. The release then gives back the reference
        // that clCreateUserEvent returned to GateFor.
        setStatus(g.second, CL_COMPLETE);
        release(g.second);
    }
}

// The gate a non-blocking write on `queue` waits on while writes are held, else null.
cl_event GateFor(cl_command_queue queue) {
    static auto queueInfo = RealFunction<decltype(::clGetCommandQueueInfo)>("clGetCommandQueueInfo");
    static auto createUserEvent = RealFunction<decltype(::clCreateUserEvent)>("clCreateUserEvent");
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Null means "do not hold": ForwardWrite then passes the write on with the caller's own wait
    // list.
    if (!state.holdWrites) return nullptr;
    auto it = state.gates.find(queue);
    // All writes held on one queue share a gate, so one status change lets them all run.
    if (it != state.gates.end()) return it->second;
    cl_context context = nullptr;
    // A user event belongs to a context, and events in a wait list must come from the queue's own
    // context, so the context is asked of the queue. A failure here or in the creation below gives
    // null, so the write runs unheld instead of returning an error the test did not arm.
    if (queueInfo(queue, CL_QUEUE_CONTEXT, sizeof(context), &context, nullptr) != CL_SUCCESS) return nullptr;
    cl_int err = CL_SUCCESS;
    cl_event gate = createUserEvent(context, &err);
    if (err != CL_SUCCESS) return nullptr;
    // The map now owns the event's reference until OpenGates takes it out. An opened gate cannot
    // be closed again, so while the hold stays on, the next non-blocking write after an opening
    // makes a new one.
    state.gates[queue] = gate;
    return gate;
}

// The caller's wait list with the gate added.
std::vector<cl_event> WithGate(cl_uint num_events, const cl_event* wait_list, cl_event gate) {
    // With no events the list is usually null, and null plus 0 is an empty range, so the result is
    // the gate alone. With two events the result has three, and the write still waits for the
    // caller's two.
    std::vector<cl_event> events(wait_list, wait_list + num_events);
    events.push_back(gate);
    return events;
}

// Forwards a write through `forward(num_events, wait_list)`: a blocking one opens the gates first
// (it would wait behind a held write), a non-blocking one waits on the queue's gate while writes
// are held.
template <class Forward>
cl_int ForwardWrite(cl_command_queue queue, cl_bool blocking, cl_uint num_events, const cl_event* wait_list,
                    Forward forward) {
    // `blocking` is tested first so that a blocking write never gets a gate: it would wait inside
    // the driver for an event that only a later call could complete.
    if (blocking) {
        OpenGates();
    } else if (cl_event gate = GateFor(queue)) {
        // The vector has to outlive the call to `forward`, which is handed a pointer into it; the
        // enqueue does not need the list once it has returned.
        const std::vector<cl_event> events = WithGate(num_events, wait_list, gate);
        return forward(static_cast<cl_uint>(events.size()), events.data());
    }
    // Reached by blocking writes and by non-blocking ones without a gate, both with the caller's
    // list unchanged.
    return forward(num_events, wait_list);
}

}  // namespace

// Defines an entry point that returns its status directly. `#name` is the key for the counter and
// the armed faults, and Fault runs before the lookup, so an injected failure has no effect in the
// driver. `params` and `args` bring their own parentheses, which keep their commas from splitting
// the macro's arguments. The signature must match the OpenCL header's, or the definition conflicts
// with it and does not compile.
#define CLFAULT_STATUS(name, params, args)                                         \
    extern "C" CL_API_ENTRY cl_int CL_API_CALL name params {                       \
        cl_int injected;                                                           \
        if (Fault(#name, &injected)) return injected;                              \
        static auto real = reinterpret_cast<decltype(&::name)>(Real(#name));       \
        return real args;                                                          \
    }

// For entry points that return an object and report their status through a pointer. The parameter
// list given must name that pointer `errcode_ret`, since the body uses the name; callers may pass
// null for it. An injected failure returns null without creating anything, so the caller has
// nothing to release.
#define CLFAULT_OBJECT(type, name, params, args)                                   \
    extern "C" CL_API_ENTRY type CL_API_CALL name params {                         \
        cl_int injected;                                                           \
        if (Fault(#name, &injected)) {                                             \
            if (errcode_ret != nullptr) *errcode_ret = injected;                   \
            return nullptr;                                                        \
        }                                                                          \
        static auto real = reinterpret_cast<decltype(&::name)>(Real(#name));       \
        return real args;                                                          \
    }

// The waits, and the releases of a queue or context, open the gates first: the library waits
// on its own commands, which a held write precedes.
#define CLFAULT_WAIT(name, params, args)                                           \
    extern "C" CL_API_ENTRY cl_int CL_API_CALL name params {                       \
        cl_int injected;                                                           \
        if (Fault(#name, &injected)) return injected;                              \
        OpenGates();                                                               \
        static auto real = RealFunction<decltype(::name)>(#name);                  \
        return real args;                                                          \
    }

// The callback types that clCreateContext, clCreateContextFromType and clBuildProgram take. They
// must stay the same as in the OpenCL header, including the calling convention, for the
// definitions below to match its declarations.
typedef void(CL_CALLBACK* ContextNotify)(const char*, const void*, size_t, void*);
typedef void(CL_CALLBACK* BuildNotify)(cl_program, void*);

// From here on each use defines a global C function with the loader's name, which is what makes
// the library's calls land here. A newly intercepted function also needs its name in kFunctions
// below.
CLFAULT_STATUS(clGetPlatformIDs, (cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms),
               (num_entries, platforms, num_platforms))
CLFAULT_STATUS(clGetPlatformInfo,
               (cl_platform_id platform, cl_platform_info param, size_t size, void* value, size_t* size_ret),
               (platform, param, size, value, size_ret))
CLFAULT_STATUS(clGetDeviceIDs,
               (cl_platform_id platform, cl_device_type type, cl_uint num_entries, cl_device_id* devices,
                cl_uint* num_devices),
               (platform, type, num_entries, devices, num_devices))
// clGetDeviceInfo can also report device names with a prefix, so that tests can see how the
// library treats names with leading blanks, which no device of this machine reports.
extern "C" CL_API_ENTRY cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param, size_t size,
                                                           void* value, size_t* size_ret) {
    cl_int injected;
    if (Fault("clGetDeviceInfo", &injected)) return injected;
    static auto real = reinterpret_cast<decltype(&::clGetDeviceInfo)>(Real("clGetDeviceInfo"));
    const std::string prefix = DeviceNamePrefix();
    // Other queries, and names while no prefix is set, go to the driver untouched.
    if (param != CL_DEVICE_NAME || prefix.empty()) return real(device, param, size, value, size_ret);
    size_t length = 0;
    // The name is read in two steps, its size and then its text. Both go through `real`, so the
    // caller's one call still counts as one.
    cl_int err = real(device, param, 0, nullptr, &length);
    if (err != CL_SUCCESS) return err;
    // One zeroed byte more than the driver asks for, so the text is terminated for the
    // concatenation below even if the reported length is 0.
    std::vector<char> name(length + 1, '\0');
    err = real(device, param, length, name.data(), nullptr);
    if (err != CL_SUCCESS) return err;
    const std::string full = prefix + name.data();
    // Set before the buffer is looked at, so a pure size query (null `value`) gets the prefixed
    // length. With a prefix of two blanks and the name "GPU" it reports 6: five characters and the
    // terminator.
    if (size_ret != nullptr) *size_ret = full.size() + 1;
    if (value != nullptr) {
        // The same answer the OpenCL standard gives for a buffer that is too small. A caller that
        // sized its buffer before the prefix was set ends up here instead of being overrun.
        if (size < full.size() + 1) return CL_INVALID_VALUE;
        std::memcpy(value, full.c_str(), full.size() + 1);
    }
    return CL_SUCCESS;
}

CLFAULT_OBJECT(cl_context, clCreateContext,
               (const cl_context_properties* properties, cl_uint num_devices, const cl_device_id* devices,
                ContextNotify notify, void* user_data, cl_int* errcode_ret),
               (properties, num_devices, devices, notify, user_data, errcode_ret))
CLFAULT_OBJECT(cl_context, clCreateContextFromType,
               (const cl_context_properties* properties, cl_device_type type, ContextNotify notify,
                void* user_data, cl_int* errcode_ret),
               (properties, type, notify, user_data, errcode_ret))
CLFAULT_WAIT(clReleaseContext, (cl_context context), (context))
CLFAULT_OBJECT(cl_command_queue, clCreateCommandQueue,
               (cl_context context, cl_device_id device, cl_command_queue_properties properties,
                cl_int* errcode_ret),
               (context, device, properties, errcode_ret))
CLFAULT_WAIT(clReleaseCommandQueue, (cl_command_queue queue), (queue))
CLFAULT_OBJECT(cl_program, clCreateProgramWithSource,
               (cl_context context, cl_uint count, const char** strings, const size_t* lengths,
                cl_int* errcode_ret),
               (context, count, strings, lengths, errcode_ret))
CLFAULT_OBJECT(cl_program, clCreateProgramWithBinary,
               (cl_context context, cl_uint num_devices, const cl_device_id* devices, const size_t* lengths,
                const unsigned char** binaries, cl_int* binary_status, cl_int* errcode_ret),
               (context, num_devices, devices, lengths, binaries, binary_status, errcode_ret))
CLFAULT_STATUS(clBuildProgram,
               (cl_program program, cl_uint num_devices, const cl_device_id* devices, const char* options,
                BuildNotify notify, void* user_data),
               (program, num_devices, devices, options, notify, user_data))
CLFAULT_STATUS(clGetProgramInfo,
               (cl_program program, cl_program_info param, size_t size, void* value, size_t* size_ret),
               (program, param, size, value, size_ret))
CLFAULT_STATUS(clGetProgramBuildInfo,
               (cl_program program, cl_device_id device, cl_program_build_info param, size_t size, void* value,
                size_t* size_ret),
               (program, device, param, size, value, size_ret))
CLFAULT_STATUS(clReleaseProgram, (cl_program program), (program))
CLFAULT_OBJECT(cl_kernel, clCreateKernel, (cl_program program, const char* name, cl_int* errcode_ret),
               (program, name, errcode_ret))
CLFAULT_STATUS(clSetKernelArg, (cl_kernel kernel, cl_uint index, size_t size, const void* value),
               (kernel, index, size, value))
CLFAULT_STATUS(clReleaseKernel, (cl_kernel kernel), (kernel))
CLFAULT_OBJECT(cl_mem, clCreateBuffer,
               (cl_context context, cl_mem_flags flags, size_t size, void* host_ptr, cl_int* errcode_ret),
               (context, flags, size, host_ptr, errcode_ret))
CLFAULT_OBJECT(cl_mem, clCreateImage,
               (cl_context context, cl_mem_flags flags, const cl_image_format* format, const cl_image_desc* desc,
                void* host_ptr, cl_int* errcode_ret),
               (context, flags, format, desc, host_ptr, errcode_ret))
CLFAULT_STATUS(clGetSupportedImageFormats,
               (cl_context context, cl_mem_flags flags, cl_mem_object_type type, cl_uint num_entries,
                cl_image_format* formats, cl_uint* num_formats),
               (context, flags, type, num_entries, formats, num_formats))
CLFAULT_STATUS(clReleaseMemObject, (cl_mem memobj), (memobj))
CLFAULT_STATUS(clEnqueueNDRangeKernel,
               (cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset, const size_t* global,
                const size_t* local, cl_uint num_events, const cl_event* wait_list, cl_event* event),
               (queue, kernel, dims, offset, global, local, num_events, wait_list, event))
extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer,
                                                               cl_bool blocking, size_t offset, size_t size,
                                                               void* ptr, cl_uint num_events,
                                                               const cl_event* wait_list, cl_event* event) {
    cl_int injected;
    if (Fault("clEnqueueReadBuffer", &injected)) return injected;
    // Only a blocking read opens the gates, which is why this function is written out instead of
    // using a macro. On an in-order queue the read would wait behind a held write, with nobody
    // left to open its gate. An injected failure returns above and leaves the gates closed, since
    // nothing waits then.
    if (blocking) OpenGates();
    static auto real = RealFunction<decltype(::clEnqueueReadBuffer)>("clEnqueueReadBuffer");
    return real(queue, buffer, blocking, offset, size, ptr, num_events, wait_list, event);
}
extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer,
                                                                cl_bool blocking, size_t offset, size_t size,
                                                                const void* ptr, cl_uint num_events,
                                                                const cl_event* wait_list, cl_event* event) {
    cl_int injected;
    if (Fault("clEnqueueWriteBuffer", &injected)) return injected;
    static auto real = RealFunction<decltype(::clEnqueueWriteBuffer)>("clEnqueueWriteBuffer");
    // Only the wait list is replaced; `event` is still the caller's, so it receives the write's
    // own event and not the gate. The lambda captures by reference, which holds because
    // ForwardWrite calls it before returning.
    return ForwardWrite(queue, blocking, num_events, wait_list, [&](cl_uint count, const cl_event* events) {
        return real(queue, buffer, blocking, offset, size, ptr, count, events, event);
    });
}
// Copies between device objects read no host array, so they are not held themselves; on an
// in-order queue they still run after any held write before them.
CLFAULT_STATUS(clEnqueueCopyBuffer,
               (cl_command_queue queue, cl_mem src, cl_mem dst, size_t src_offset, size_t dst_offset, size_t size,
                cl_uint num_events, const cl_event* wait_list, cl_event* event),
               (queue, src, dst, src_offset, dst_offset, size, num_events, wait_list, event))
extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueReadImage(cl_command_queue queue, cl_mem image, cl_bool blocking,
                                                              const size_t* origin, const size_t* region,
                                                              size_t row_pitch, size_t slice_pitch, void* ptr,
                                                              cl_uint num_events, const cl_event* wait_list,
                                                              cl_event* event) {
    cl_int injected;
    if (Fault("clEnqueueReadImage", &injected)) return injected;
    // As for clEnqueueReadBuffer: a non-blocking read is only queued and leaves the gates as they
    // are.
    if (blocking) OpenGates();
    static auto real = RealFunction<decltype(::clEnqueueReadImage)>("clEnqueueReadImage");
    return real(queue, image, blocking, origin, region, row_pitch, slice_pitch, ptr, num_events, wait_list, event);
}
extern "C" CL_API_ENTRY cl_int CL_API_CALL clEnqueueWriteImage(cl_command_queue queue, cl_mem image,
                                                               cl_bool blocking, const size_t* origin,
                                                               const size_t* region, size_t row_pitch,
                                                               size_t slice_pitch, const void* ptr,
                                                               cl_uint num_events, const cl_event* wait_list,
                                                               cl_event* event) {
    cl_int injected;
    if (Fault("clEnqueueWriteImage", &injected)) return injected;
    static auto real = RealFunction<decltype(::clEnqueueWriteImage)>("clEnqueueWriteImage");
    // Held in the same way as a buffer write, because `ptr` is host memory that the driver may
    // read after this call returns.
    return ForwardWrite(queue, blocking, num_events, wait_list, [&](cl_uint count, const cl_event* events) {
        return real(queue, image, blocking, origin, region, row_pitch, slice_pitch, ptr, count, events, event);
    });
}
CLFAULT_STATUS(clEnqueueCopyBufferRect,
               (cl_command_queue queue, cl_mem src, cl_mem dst, const size_t* src_origin, const size_t* dst_origin,
                const size_t* region, size_t src_row_pitch, size_t src_slice_pitch, size_t dst_row_pitch,
                size_t dst_slice_pitch, cl_uint num_events, const cl_event* wait_list, cl_event* event),
               (queue, src, dst, src_origin, dst_origin, region, src_row_pitch, src_slice_pitch, dst_row_pitch,
                dst_slice_pitch, num_events, wait_list, event))
CLFAULT_STATUS(clEnqueueCopyImageToBuffer,
               (cl_command_queue queue, cl_mem image, cl_mem buffer, const size_t* origin, const size_t* region,
                size_t dst_offset, cl_uint num_events, const cl_event* wait_list, cl_event* event),
               (queue, image, buffer, origin, region, dst_offset, num_events, wait_list, event))
CLFAULT_STATUS(clEnqueueCopyBufferToImage,
               (cl_command_queue queue, cl_mem buffer, cl_mem image, size_t src_offset, const size_t* origin,
                const size_t* region, cl_uint num_events, const cl_event* wait_list, cl_event* event),
               (queue, buffer, image, src_offset, origin, region, num_events, wait_list, event))
CLFAULT_WAIT(clWaitForEvents, (cl_uint num_events, const cl_event* events), (num_events, events))
CLFAULT_STATUS(clReleaseEvent, (cl_event event), (event))
CLFAULT_WAIT(clFinish, (cl_command_queue queue), (queue))
CLFAULT_STATUS(clFlush, (cl_command_queue queue), (queue))

namespace clfault {

namespace {
// Kept by hand in step with the definitions above: a name left out is still intercepted, but a
// test that walks this list would not try it. The strings are the keys Fault uses, so they can be
// passed to Arm and Calls as they are.
const char* const kFunctions[] = {
    "clGetPlatformIDs",        "clGetPlatformInfo",          "clGetDeviceIDs",
    "clGetDeviceInfo",         "clCreateContext",            "clCreateContextFromType",
    "clReleaseContext",        "clCreateCommandQueue",       "clReleaseCommandQueue",
    "clCreateProgramWithSource", "clCreateProgramWithBinary", "clBuildProgram",
    "clGetProgramInfo",        "clGetProgramBuildInfo",      "clReleaseProgram",
    "clCreateKernel",          "clSetKernelArg",             "clReleaseKernel",
    "clCreateBuffer",          "clCreateImage",              "clGetSupportedImageFormats",
    "clReleaseMemObject",      "clEnqueueNDRangeKernel",     "clEnqueueReadBuffer",
    "clEnqueueWriteBuffer",    "clEnqueueCopyBuffer",        "clEnqueueReadImage",
    "clEnqueueWriteImage",     "clEnqueueCopyBufferRect",    "clEnqueueCopyImageToBuffer",
    "clEnqueueCopyBufferToImage", "clWaitForEvents",          "clReleaseEvent",
    "clFinish",                "clFlush",
};
}  // namespace

void Arm(const char* function, int k, cl_int status) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Turns the count from now into an absolute call number. After 3 calls, k = 2 stores 5: the
    // next call is number 4 and passes, the one after is number 5 and fails. With k of 0 or less
    // the number is already past and never fires. The name is not checked, so a misspelt one is
    // stored and never matches.
    state.armed[function].push_back(Armed{state.calls[function] + k, status});
}

void Reset() {
    // Must come before the lock is taken: HoldWrites locks the same mutex, and doing so while it
    // is held would deadlock.
    HoldWrites(false);
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Counters and faults are cleared under one lock because the armed numbers are relative to the
    // counters; zeroing the counters alone would move every pending fault to a later call.
    state.calls.clear();
    state.armed.clear();
    state.deviceNamePrefix.clear();
}

void HoldWrites(bool on) {
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.mutex);
        // The flag changes before the gates open. In the other order, a write from another thread
        // could create a new gate in between, and it would stay closed after the hold had ended.
        // The inner block drops the lock first because OpenGates takes it too.
        state.holdWrites = on;
    }
    // Turning the hold on affects later writes only; those already enqueued without a gate run as
    // usual.
    if (!on) OpenGates();
}

void SetDeviceNamePrefix(const char* prefix) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A std::string must not be assigned from a null pointer, so null becomes the empty string,
    // which clGetDeviceInfo treats as no prefix.
    state.deviceNamePrefix = prefix ? prefix : "";
}

int Calls(const char* function) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A function that was never called has no entry and counts as 0; a misspelt name gives 0 as
    // well.
    auto it = state.calls.find(function);
    return it == state.calls.end() ? 0 : it->second;
}

// `count` must not be null. The returned array is static, so the caller must not free it.
const char* const* Functions(int* count) {
    *count = static_cast<int>(sizeof(kFunctions) / sizeof(kFunctions[0]));
    return kFunctions;
}

}  // namespace clfault

extern "C" {
// `status` is a plain int so that a host loading the library dynamically needs no OpenCL types. As
// in Arm, `k` counts from now.
void clfault_arm(const char* function, int k, int status) { clfault::Arm(function, k, status); }
// Also ends a write hold and clears the device-name prefix, although neither can be set through
// these C functions.
void clfault_reset(void) { clfault::Reset(); }
int clfault_calls(const char* function) { return clfault::Calls(function); }
}
