# Shared build rules: warnings, sanitizers, and the one-library-per-folder helpers.

# The checkout's own folders, also when it is added to a larger build with add_subdirectory.
get_filename_component(MV_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(MV_ROOT_BINARY "${PROJECT_BINARY_DIR}")

set(MV_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(MIRVANTA_WERROR)
  list(APPEND MV_WARNINGS -Werror)
  # GCC's flow analysis at -O3 reports Qt's implicitly shared containers inside std::optional as
  # "maybe uninitialized" where they are not; it stays a warning so a real case is still seen.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND MV_WARNINGS -Wno-error=maybe-uninitialized)
  endif()
endif()

# lld links the big test binaries about four times faster than the default linker; the build
# falls back to the default where the compiler cannot use it.
option(MIRVANTA_LLD "Link with lld when the compiler can" ON)
if(MIRVANTA_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" MV_HAS_LLD)
  if(MV_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The compiler hands its assembly to the assembler through a pipe rather than a temporary file:
# a batch compiled at -O3 writes tens of megabytes there, once per parallel job, and a nearly
# full temporary folder then stops the build.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-pipe)
endif()

# Executables linked without their symbol tables, a third smaller: the whole test suite's binaries
# come to several hundred megabytes otherwise. Profilers and debuggers need the symbols.
option(MIRVANTA_STRIP "Link executables without symbol tables" OFF)
if(MIRVANTA_STRIP)
  add_link_options(-s)
endif()

if(MIRVANTA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(MIRVANTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MIRVANTA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Undefined behaviour stops the run like a crash does, so that the fuzzer keeps the input.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# clang 14 cannot lay out the function-type check's data for coroutine bodies ("Cannot represent
# a difference across sections"); every other sanitizer check stays on.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (MIRVANTA_SANITIZE OR MIRVANTA_FUZZ))
  add_compile_options(-fno-sanitize=function)
endif()

# The meta-object compiler of every target runs without the compiler's own include folders (see
# cmake/moc-own-includes.in).
set(MV_MOC_DROPPED_INCLUDES "")
foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  list(APPEND MV_MOC_DROPPED_INCLUDES "'-I${dir}'")
endforeach()
list(JOIN MV_MOC_DROPPED_INCLUDES " | " MV_MOC_DROPPED_INCLUDES)
if(MV_MOC_DROPPED_INCLUDES STREQUAL "")
  set(MV_MOC_DROPPED_INCLUDES "''")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/moc-own-includes.in ${MV_ROOT_BINARY}/moc-own-includes.in @ONLY)
file(GENERATE OUTPUT ${MV_ROOT_BINARY}/moc-own-includes INPUT ${MV_ROOT_BINARY}/moc-own-includes.in
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(mv_target_defaults target)
  target_compile_options(${target} PRIVATE ${MV_WARNINGS})
  set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${MV_ROOT_BINARY}/moc-own-includes)
endfunction()

# Precompiled headers: Qt, QCoro and the standard library are parsed once per target instead of
# once per source file, which is most of the work of a typical file here. Which heavy headers a
# target's header set holds follows what it links: a library of QtCore alone gets no widgets.
set(MV_PCH_HEADERS <QByteArray> <QHash> <QList> <QMap> <QObject> <QPointer> <QString> <QStringList>
    <QVariant> <QSet> <QUuid> <QDateTime> <QUrl> <QJsonDocument> <QJsonObject> <QJsonArray>
    <QCoreApplication> <algorithm> <functional> <map> <memory> <optional> <utility> <vector>)
set(MV_PCH_QCORO_HEADERS <qcoro/qcorotask.h>)
set(MV_PCH_WIDGETS_HEADERS <QWidget> <QPainter> <QLabel> <QBoxLayout>)

# Records on a target (and so on everything that links it) which heavy headers its sources may
# precompile: QCORO and WIDGETS.
function(_mv_pch_traits target)
  foreach(trait QCORO WIDGETS PLATFORM)
    set(has FALSE)
    foreach(dep IN LISTS ARGN)
      if(TARGET ${dep})
        get_target_property(dep_has ${dep} MV_PCH_${trait})
        if(dep_has)
          set(has TRUE)
        endif()
      endif()
      if((trait STREQUAL "QCORO" AND dep MATCHES "^QCoro6::") OR (trait STREQUAL "WIDGETS" AND dep STREQUAL "Qt6::Widgets")
         OR (trait STREQUAL "PLATFORM" AND dep STREQUAL "mv_platform"))
        set(has TRUE)
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY MV_PCH_${trait} ${has})
  endforeach()
endfunction()

function(mv_precompile target)
  if(NOT MIRVANTA_PCH)
    return()
  endif()
  set(headers ${MV_PCH_HEADERS})
  get_target_property(has_qcoro ${target} MV_PCH_QCORO)
  get_target_property(has_widgets ${target} MV_PCH_WIDGETS)
  if(has_qcoro)
    list(APPEND headers ${MV_PCH_QCORO_HEADERS})
  endif()
  if(has_widgets)
    list(APPEND headers ${MV_PCH_WIDGETS_HEADERS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers} ${ARGN})
endfunction()

# mv_reuse_pch(<target> <owner>): the target compiles with the headers its owner precompiled, so
# that a set of heavy headers is built once for the whole tree rather than once per target. GCC
# takes a precompiled header only when every macro it was built with is defined alike, so an owner
# sits below everything that reuses it (a consumer inherits the owner's macros and may add its own)
# and keeps its own private macros on single sources. Other compilers check more strictly; there
# the owner's set is not shared.
function(mv_reuse_pch target owner)
  if(MIRVANTA_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND TARGET ${owner})
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

# The common case: everything above the platform layer reuses its precompiled Qt, QCoro and
# standard headers (see mv_library).
function(mv_reuse_platform_pch target)
  get_target_property(deps ${target} LINK_LIBRARIES)
  _mv_pch_traits(${target} ${deps})
  get_target_property(uses_platform ${target} MV_PCH_PLATFORM)
  if(uses_platform)
    mv_reuse_pch(${target} mv_platform)
  endif()
endfunction()

# mv_moc(<target>): how Qt's meta-object compiler serves a target, decided when CMake configures,
# at the end of the folder, so that sources added after the target count too. A target none of
# whose files declares a meta-object class runs no meta-object step at all (most test, fuzz and
# benchmark folders; a folder's first Q_OBJECT in an existing file needs `cmake` run again).
# Otherwise the generated code compiles with the source of its class: `Foo.cpp` ends with
# `#include "moc_Foo.cpp"`, so it joins the source's batch and its precompiled headers instead of a
# compiler run of its own per target (which re-read the class headers and loaded the precompiled
# set once more). A header of the folder that declares a meta-object class without its include
# stops the configure with what to add; when every header is covered, the target's leftover
# meta-object file is empty and compiles without the precompiled set.
function(mv_moc target)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _mv_moc_decide [[${target}]])")
endfunction()

function(_mv_moc_decide target)
  get_target_property(automoc ${target} AUTOMOC)
  if(NOT automoc)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(included "")
  set(declaring "")
  foreach(file IN LISTS sources)
    if(NOT file MATCHES "\\.(cpp|h)$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${file})
      set(file ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endif()
    file(STRINGS ${file} hits REGEX "^[ \t]*(Q_OBJECT|Q_GADGET|Q_NAMESPACE)" LIMIT_COUNT 1)
    if(hits)
      list(APPEND declaring ${file})
    endif()
    if(file MATCHES "\\.cpp$")
      file(STRINGS ${file} hits REGEX "^#include \"moc_[A-Za-z0-9_]+\\.cpp\"")
      foreach(hit IN LISTS hits)
        string(REGEX REPLACE "^#include \"moc_([A-Za-z0-9_]+)\\.cpp\".*" "\\1" base "${hit}")
        list(APPEND included ${base})
      endforeach()
    endif()
  endforeach()
  if(NOT declaring)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    return()
  endif()
  set(all_covered TRUE)
  foreach(file IN LISTS declaring)
    get_filename_component(base ${file} NAME_WE)
    if(NOT file MATCHES "\\.h$" OR base IN_LIST included)
      continue()
    endif()
    set(all_covered FALSE)
    get_filename_component(dir ${file} DIRECTORY)
    if(dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      message(FATAL_ERROR "${base}.h in ${CMAKE_CURRENT_SOURCE_DIR} declares a meta-object class: "
              "end ${base}.cpp (or another source of the folder) with #include \"moc_${base}.cpp\"")
    endif()
  endforeach()
  if(all_covered)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# Sources build in batches (one compiler run parses the shared headers and instantiates the shared
# templates once for the batch). Names at file scope of one source must not clash with those of
# another source of the same folder; a source that cannot share a batch sets
# SKIP_UNITY_BUILD_INCLUSION.
function(_mv_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MIRVANTA_UNITY_BATCH})
  # A type in a source's anonymous namespace is local to that source in a batch as well; GCC takes
  # the included source for a header and would warn about it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# mv_library(<name> [NO_UNITY] [DEPS <targets>...])
# A static library of every .cpp and .h directly in the calling folder (sub-folders are their own
# libraries). Headers are included by their path under src/. NO_UNITY keeps a folder whose sources
# cannot share a batch out of the unity build.
function(mv_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${MV_ROOT}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  mv_target_defaults(${name})
  mv_moc(${name})
  # The platform layer, at the bottom of the tree, precompiles the Qt, QCoro and standard headers
  # nearly every source includes; every library above it reuses that one set. (A set of its own
  # per library cost more than it saved: most libraries are one or two batches.)
  if(name STREQUAL "mv_platform")
    _mv_pch_traits(${name} ${ARG_DEPS})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      mv_precompile(${name})
    endif()
    set_property(TARGET ${name} PROPERTY MV_PCH_PLATFORM TRUE)
  else()
    mv_reuse_platform_pch(${name})
  endif()
  if(MIRVANTA_UNITY AND NOT ARG_NO_UNITY)
    _mv_unity(${name})
  endif()
endfunction()

# mv_test(<name> [DEPS <targets>...])
# One test binary of every .cpp directly in the calling folder, with the shared test main
# (a QApplication on the offscreen platform). ctest runs each test case on its own.
function(mv_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${name} ${sources})
  mv_moc(${name})
  target_link_libraries(${name} PRIVATE mv_testmain ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE
    MV_SOURCE_DIR="${MV_ROOT}" MV_BINARY_DIR="${MV_ROOT_BINARY}"
    MV_ORACLE_PYTHON="${MV_ORACLE_PYTHON}")
  mv_target_defaults(${name})
  target_compile_options(${name} PRIVATE ${MV_TEST_CODE_OPTIONS})
  if(MIRVANTA_UNITY)
    _mv_unity(${name})
  endif()
  _mv_pch_traits(${name} mv_testmain QCoro6::Core Qt6::Widgets ${ARG_DEPS})
  # Every test binary loads the one header set precompiled for the test main (see
  # tests/support/CMakeLists.txt) instead of building its own.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    mv_reuse_pch(${name} mv_testmain)
  else()
    mv_precompile(${name} <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  # The test main sets the offscreen platform itself; the variable also covers the listing of
  # the cases. Per-binary settings belong in the binary (see tests/support/AsanOptions.h): test
  # properties written by deferred discovery cannot carry a list of variables.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()

# mv_use_peer(<test target>): the test talks to the stand-in server through the shared test
# support (tests/support/NetTestSupport.h) and the fixtures of the server-client and records tests.
function(mv_use_peer target)
  target_link_libraries(${target} PRIVATE mv_net_testsupport)
  target_include_directories(${target} PRIVATE ${MV_ROOT}/tests/Net ${MV_ROOT}/tests/Records)
  add_dependencies(${target} mirvanta-peer)
endfunction()

# mv_fuzz(<name> <source> [DEPS <targets>...] [CORPUS <dir>])
# A fuzz target (LLVMFuzzerTestOneInput). With MIRVANTA_FUZZ: a libFuzzer binary. Otherwise a
# smoke-test binary over the corpus and its mutations, run by ctest for a few seconds.
function(mv_fuzz name source)
  cmake_parse_arguments(ARG "" "CORPUS" "DEPS" ${ARGN})
  if(MIRVANTA_FUZZ)
    add_executable(${name} ${source})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  elseif(MIRVANTA_TESTS)
    # The smoke driver's main() is compiled once for every target.
    if(NOT TARGET mv_fuzz_smoke)
      add_library(mv_fuzz_smoke STATIC ${MV_ROOT}/fuzz/support/SmokeDriver.cpp)
      mv_moc(mv_fuzz_smoke)
      mv_target_defaults(mv_fuzz_smoke)
    endif()
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE mv_fuzz_smoke)
    set(corpus "")
    if(ARG_CORPUS)
      set(corpus ${ARG_CORPUS})
    endif()
    add_test(NAME ${name}_smoke COMMAND ${name} -seconds=3 ${corpus})
    set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  else()
    return()
  endif()
  mv_moc(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${MV_ROOT}/fuzz/support)
  mv_target_defaults(${name})
  mv_reuse_platform_pch(${name})
endfunction()

# mv_bench(<name> [DEPS <targets>...]): one Google Benchmark binary of the folder's .cpp files.
function(mv_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${sources})
  mv_moc(${name})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE MV_SOURCE_DIR="${MV_ROOT}")
  mv_target_defaults(${name})
  if(MIRVANTA_UNITY)
    _mv_unity(${name})
  endif()
  mv_reuse_platform_pch(${name})
endfunction()
