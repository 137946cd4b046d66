# quillet_library(<target> [DIRS <dir>...] [DEPS <lib>...] [PRIVATE_DEPS <lib>...])
# A static library made of every .cpp under the given directories (relative to the
# current source directory; "." when none is given). Headers are found from the
# repository root, as "pdf/objects/pdfobjects.h".
function(quillet_library target)
  cmake_parse_arguments(QL "" "" "DIRS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT QL_DIRS)
    set(QL_DIRS .)
  endif()
  set(sources)
  foreach(dir ${QL_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  # Static unless BUILD_SHARED_LIBS asks for shared objects.
  add_library(${target} ${sources})
  add_library(quillet::${target} ALIAS ${target})
  # While the major version is 0, a minor version may change the API: the SONAME says both.
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  # Installed headers are included as <quillet/pdf/canvas/pdfcanvas.h>; among themselves
  # they name each other from the library's root, as in the source tree.
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${QUILLET_GENERATED_INCLUDE}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/quillet>)
  target_compile_features(${target} PUBLIC cxx_std_20)
  quillet_strict_warnings(${target})
  if(QL_DEPS)
    target_link_libraries(${target} PUBLIC ${QL_DEPS})
  endif()
  if(QL_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${QL_PRIVATE_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUILLET_LIBRARIES ${target})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY QUILLET_HEADER_DIRS ${rel})
endfunction()

# The program's own code is held to two warnings more than tests and benchmarks: a
# shadowed name and a conversion that may lose a value.
function(quillet_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wshadow -Wconversion)
endfunction()

# Every quillet library built so far, most dependent first, for test and tool executables.
function(quillet_all_libraries out)
  get_property(libs GLOBAL PROPERTY QUILLET_LIBRARIES)
  list(REVERSE libs)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# Adds add_subdirectory() for every child directory of the current one holding a CMakeLists.txt.
function(quillet_add_child_directories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# True for a target that links the shared libraries even where static archives are used.
set(_quillet_shared_deps "$<BOOL:$<TARGET_PROPERTY:QUILLET_SHARED_DEPS>>")

# quillet_link_static(<imported target> <name>...)
# Links the libraries lib<name> of a pkg-config target from their static archives where
# the system has them beside the shared objects: every shared object costs a short run
# its loading and relocation at start. For libraries that need others (fontconfig,
# FreeType, libpng), quillet_link_static_closure below links all of them.
function(quillet_link_static target)
  if(NOT QUILLET_STATIC_DEPS)
    return()
  endif()
  get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
  set(linked)
  foreach(lib ${libs})
    foreach(name ${ARGN})
      if(lib MATCHES "/lib${name}\\.so$")
        string(REGEX REPLACE "\\.so$" ".a" archive "${lib}")
        if(EXISTS "${archive}")
          set(lib "$<IF:${_quillet_shared_deps},${lib},${archive}>")
        endif()
      endif()
    endforeach()
    list(APPEND linked "${lib}")
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${linked}")
endfunction()

# quillet_link_static_closure(<imported target> <pkg-config prefix>)
# Links the pkg-config modules behind an imported target, and every library they need,
# from their static archives where the system has them (the C library's own parts stay
# shared): a module linked statically whose dependencies stay shared would still load
# them all at start. The order is pkg-config's, and the archives are searched again
# until nothing more is found, as some of them refer to each other.
function(quillet_link_static_closure target prefix)
  # The archives are linked as a group, which CMake can say from 3.24 on.
  if(NOT QUILLET_STATIC_DEPS OR CMAKE_VERSION VERSION_LESS 3.24)
    return()
  endif()
  set(archives)
  set(shared)
  foreach(name ${${prefix}_STATIC_LIBRARIES})
    if(name MATCHES "^(c|m|dl|pthread|rt)$")
      list(APPEND shared ${name})
      continue()
    endif()
    unset(archive CACHE)
    find_library(archive NAMES lib${name}.a HINTS ${${prefix}_STATIC_LIBRARY_DIRS})
    if(archive)
      list(APPEND archives ${archive})
    else()
      list(APPEND shared ${name})
    endif()
    unset(archive CACHE)
  endforeach()
  if(NOT archives)
    return()
  endif()
  list(REMOVE_DUPLICATES archives)
  list(REMOVE_DUPLICATES shared)
  string(REPLACE ";" "," group "${archives}")
  # A target with QUILLET_SHARED_DEPS (a shared object, such as the Python module, which
  # cannot take these archives' code) links the libraries as before.
  get_target_property(before ${target} INTERFACE_LINK_LIBRARIES)
  set(linked)
  foreach(lib ${before})
    list(APPEND linked "$<${_quillet_shared_deps}:${lib}>")
  endforeach()
  foreach(lib ${shared})
    list(APPEND linked "$<$<NOT:${_quillet_shared_deps}>:${lib}>")
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES
               "$<$<NOT:${_quillet_shared_deps}>:$<LINK_GROUP:RESCAN,${group}>>;${linked}")
endfunction()
