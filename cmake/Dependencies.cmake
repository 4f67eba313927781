# Packages every layer may use. Folders that need more (WebEngine, Bluetooth, HttpServer)
# look those up in their own CMakeLists.txt.
find_package(PkgConfig REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network Concurrent Widgets WebSockets DBus Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network WebSockets)
qcoro_enable_coroutines()
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
if(MIRVANTA_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Qt's private Gui headers: the accessibility tests switch the platform's accessibility on
  # through them (offscreen it never comes on, and Qt drops every event while it is off). Qt 6.4
  # declares the target with Gui but ships the headers in a package of their own; later versions
  # find it as a component.
  if(NOT TARGET Qt6::GuiPrivate)
    find_package(Qt6 QUIET COMPONENTS GuiPrivate)
  endif()
  if(TARGET Qt6::GuiPrivate)
    get_target_property(_qt_gui_private_inc Qt6::GuiPrivate INTERFACE_INCLUDE_DIRECTORIES)
    find_path(_qt_gui_private_headers qpa/qplatformaccessibility.h PATHS ${_qt_gui_private_inc} NO_DEFAULT_PATH NO_CACHE)
  endif()
  if(NOT _qt_gui_private_headers)
    message(FATAL_ERROR "Qt's private Gui headers are missing: install qt6-base-private-dev (scripts/install-deps.sh)")
  endif()
endif()
if(MIRVANTA_BENCH)
  find_package(benchmark REQUIRED)
endif()
# msgpack-cxx is the independent codec of the oracle tests, benchmarks and the stand-in server.
find_package(msgpack REQUIRED CONFIG PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/msgpackc-cxx)
# The Python interpreter with the Debian oracle modules (python3-nacl, python3-msgpack, ...).
find_program(MV_ORACLE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
# Header-only use without Boost: the package's imported target asks for Boost::boost.
add_library(mv_msgpack_cxx INTERFACE)
get_target_property(_msgpack_inc msgpackc-cxx INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(mv_msgpack_cxx SYSTEM INTERFACE ${_msgpack_inc})
target_compile_definitions(mv_msgpack_cxx INTERFACE MSGPACK_NO_BOOST)
