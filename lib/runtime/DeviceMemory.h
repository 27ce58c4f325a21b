// Creation and release of an operation's device buffers and images, each failure reported once
// with the caller's message, line and source name.
#pragma once

#include <CL/cl.h>

#include <cstddef>

struct MyGpu;

// Creates a buffer into `buffer`; 1 after "<message>\n(<status>...)" on failure.
int CreateDeviceBuffer(MyGpu* gpu, cl_mem_flags flags, size_t bytes, cl_mem& buffer, const char* message, int line,
                       const char* sourceName);

// Creates a float image of the context's format into `image`; 1 after the report on failure.
int CreateDeviceImage(MyGpu* gpu, cl_mem_flags flags, size_t width, size_t height, cl_mem& image, const char* message,
                      int line, const char* sourceName);

// Releases `object` if held and sets it to null; 1 after the report when the release fails.
int ReleaseDeviceObject(cl_mem& object, const char* message, int line, const char* sourceName);

// Reports a failed status of a non-blocking write; 0 for success.
int CheckWrite(cl_int status, const char* message, int line, const char* sourceName);
