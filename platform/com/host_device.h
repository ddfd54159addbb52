#pragma once
// Functions shared by the host code and the CUDA kernels carry this mark;
// the host compiler sees nothing.
#if defined(__CUDACC__)
#define GPZU_HOST_DEVICE __host__ __device__
#else
#define GPZU_HOST_DEVICE
#endif
