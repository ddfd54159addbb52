# The viewshed's device program: nvcc builds it for the 16- and 32-bit cell
# indexes into fat binaries (the oldest real architecture the installed
# nvcc offers, plus its PTX for later devices), and a generated source
# carries them into the module's resources. Without nvcc the program is
# left out and everything else builds; the GPU platform then finds no
# program to load.
#
# The shared headers call the standard library's constexpr limits from
# device code, hence --expt-relaxed-constexpr.
#
# Sets GPZU_DEVICE_PROGRAM_SOURCES (the generated source to add to the
# resources) and GPZU_HAVE_DEVICE_PROGRAM.

set(GPZU_HAVE_DEVICE_PROGRAM OFF)
set(GPZU_HAVE_DEVICE_PROGRAM OFF CACHE INTERNAL "")
set(GPZU_DEVICE_PROGRAM_DIR "" CACHE INTERNAL "")
set(GPZU_DEVICE_PROGRAM_SOURCES "")

find_program(GPZU_NVCC nvcc HINTS ENV CUDA_PATH PATH_SUFFIXES bin PATHS /usr/local/cuda/bin /usr/local/cuda)
if(NOT GPZU_NVCC)
  message(STATUS "nvcc not found (PATH, /usr/local/cuda/bin): the GPU device program is left out")
  return()
endif()

execute_process(COMMAND ${GPZU_NVCC} --list-gpu-code OUTPUT_VARIABLE _codes RESULT_VARIABLE _rc ERROR_QUIET)
string(REGEX MATCHALL "sm_[0-9]+" _sms "${_codes}")
if(NOT _rc EQUAL 0 OR NOT _sms)
  message(STATUS "nvcc at ${GPZU_NVCC} lists no GPU architecture: the GPU device program is left out")
  return()
endif()
# The oldest real architecture, by number.
set(_oldest "")
foreach(_sm ${_sms})
  string(REPLACE "sm_" "" _n ${_sm})
  if(_oldest STREQUAL "" OR _n LESS _oldest)
    set(_oldest ${_n})
  endif()
endforeach()

set(_src ${CMAKE_SOURCE_DIR}/GPZUFunctions/viewshed/gpu/Viewshed.cu)
# Every folder the device program includes from: the kernels share the CPU's
# traces and records, so a change to those must rebuild it too.
file(GLOB _headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/GPZUFunctions/viewshed/gpu/*.h
     ${CMAKE_SOURCE_DIR}/GPZUFunctions/viewshed/cpu/*.h ${CMAKE_SOURCE_DIR}/GPZUFunctions/viewshed/gridindex/*.h
     ${CMAKE_SOURCE_DIR}/GPZUFunctions/viewshed/tally/*.h ${CMAKE_SOURCE_DIR}/platform/tessel/*.h
     ${CMAKE_SOURCE_DIR}/platform/tessel/gpu/*.h ${CMAKE_SOURCE_DIR}/platform/orbis/*.h
     ${CMAKE_SOURCE_DIR}/platform/com/*.h)
set(_out ${CMAKE_CURRENT_BINARY_DIR}/device_program)
file(MAKE_DIRECTORY ${_out})
foreach(_bits 16 32)
  add_custom_command(
    OUTPUT ${_out}/Viewshed${_bits}.fatbin
    COMMAND ${GPZU_NVCC} -std=c++20 -I${CMAKE_SOURCE_DIR} -DGPZU_CELL_INDEX_BITS=${_bits} -fatbin
            -compress-mode=none -Wno-deprecated-gpu-targets --expt-relaxed-constexpr
            -gencode arch=compute_${_oldest},code=sm_${_oldest}
            -gencode arch=compute_${_oldest},code=compute_${_oldest}
            -o ${_out}/Viewshed${_bits}.fatbin ${_src}
    DEPENDS ${_src} ${_headers}
    COMMENT "Building the ${_bits}-bit viewshed device program (sm_${_oldest} and PTX)"
    VERBATIM)
endforeach()

set(_cpp ${_out}/device_programs.cpp)
file(WRITE ${_cpp}.in
"// Generated: the fat binaries of the viewshed's device program.
#include <cstddef>
__asm__(\".section .rodata\\n\"
        \".balign 64\\n\"
        \"gpzu_viewshed_program16:\\n\"
        \".incbin \\\"${_out}/Viewshed16.fatbin\\\"\\n\"
        \"gpzu_viewshed_program16_end:\\n\"
        \".balign 64\\n\"
        \"gpzu_viewshed_program32:\\n\"
        \".incbin \\\"${_out}/Viewshed32.fatbin\\\"\\n\"
        \"gpzu_viewshed_program32_end:\\n\"
        \".previous\\n\");
extern \"C\" const unsigned char gpzu_viewshed_program16[], gpzu_viewshed_program16_end[];
extern \"C\" const unsigned char gpzu_viewshed_program32[], gpzu_viewshed_program32_end[];
namespace gpzu {
const unsigned char* DeviceProgramData(int bits) { return bits == 16 ? gpzu_viewshed_program16 : gpzu_viewshed_program32; }
std::size_t DeviceProgramSize(int bits) {
  return bits == 16 ? std::size_t(gpzu_viewshed_program16_end - gpzu_viewshed_program16)
                    : std::size_t(gpzu_viewshed_program32_end - gpzu_viewshed_program32);
}
}  // namespace gpzu
")
configure_file(${_cpp}.in ${_cpp} COPYONLY)
set_source_files_properties(${_cpp} PROPERTIES OBJECT_DEPENDS "${_out}/Viewshed16.fatbin;${_out}/Viewshed32.fatbin")
set(GPZU_DEVICE_PROGRAM_SOURCES ${_cpp})
set(GPZU_DEVICE_PROGRAM_DIR ${_out} CACHE INTERNAL "")
set(GPZU_HAVE_DEVICE_PROGRAM ON)
set(GPZU_HAVE_DEVICE_PROGRAM ON CACHE INTERNAL "")
message(STATUS "GPU device program: ${GPZU_NVCC}, sm_${_oldest} and compute_${_oldest}")
