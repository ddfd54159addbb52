# One library target per source folder. Sources are collected from the folder
# itself (not its subfolders, which are targets of their own).
#
#   gpzu_folder_library(NAME <target> [SHARED|STATIC] [DEPS <targets...>])
function(gpzu_folder_library)
  cmake_parse_arguments(ARG "SHARED;STATIC" "NAME" "DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB _cpps CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _cpps AND NOT ARG_EXTRA_SOURCES)
    # Headers only (so far): an interface target, so dependants still link.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  if(ARG_SHARED)
    add_library(${ARG_NAME} SHARED ${_srcs} ${ARG_EXTRA_SOURCES})
    # A library's calls to its own functions bind inside it at link time:
    # nothing interposes them, and each would otherwise be a symbol lookup
    # at every process start. Data (the process-wide singletons) still
    # binds once for the whole process.
    target_link_options(${ARG_NAME} PRIVATE "LINKER:-Bsymbolic-functions")
  else()
    add_library(${ARG_NAME} STATIC ${_srcs} ${ARG_EXTRA_SOURCES})
  endif()
  target_include_directories(${ARG_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# A GoogleTest program from the .cpp files of the current test folder.
#
#   gpzu_test_folder(NAME <exe> DEPS <targets...>)
function(gpzu_test_folder)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${ARG_NAME} ${_srcs})
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${ARG_NAME} PRIVATE
    GPZU_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    GPZU_BINARY_DIR="${CMAKE_BINARY_DIR}"
    GPZU_SHARED_DATA_DIR="${CMAKE_SOURCE_DIR}/../shared/data")
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QUOR_REGISTRY=${CMAKE_BINARY_DIR}/test-registry/${ARG_NAME}.json")
endfunction()

# Adds every direct subfolder that has a CMakeLists.txt, in name order, so a
# new folder joins the build without editing its parent.
function(gpzu_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_c ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_c} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_c}/CMakeLists.txt)
      add_subdirectory(${_c})
    endif()
  endforeach()
endfunction()
