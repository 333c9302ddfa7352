# Every library of the program is made by zorvelin_library, so that the build keeps the layers:
# includes are written from the source root ("platform/rtl/Runtime.h"), but no target has the
# source root on its include path. Each library stages an include root of its own in the build
# tree, holding links to its own public headers only, and a second one with its internal headers
# (those in a folder's detail/), which only its own sources see. A source thus finds exactly the
# headers of its own library and of the libraries it links: an include that climbs to a layer
# above finds no file and fails to compile.
#
#   zorvelin_library(NAME [INTERFACE] FOLDERS folder... [SOURCES source...]
#                    [PUBLIC_DEPS target...] [PRIVATE_DEPS target...])
#
# FOLDERS are the library's folders, relative to the source root, each taken without its
# subfolders but for detail/; SOURCES are relative to the calling CMakeLists.txt. The headers are
# looked for again whenever the build runs, so a new header is staged without a fresh configure.
function(zorvelin_library name)
  cmake_parse_arguments(ARG "INTERFACE" "" "FOLDERS;SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  set(public_root ${CMAKE_BINARY_DIR}/include/${name})
  set(internal_root ${CMAKE_BINARY_DIR}/include/${name}.detail)
  file(REMOVE_RECURSE ${public_root} ${internal_root})
  file(MAKE_DIRECTORY ${public_root} ${internal_root})
  foreach(folder IN LISTS ARG_FOLDERS)
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/detail/*.h)
    if(NOT headers AND NOT ARG_SOURCES)
      message(FATAL_ERROR "${name}: no header in ${folder}")
    endif()
    foreach(header IN LISTS headers)
      get_filename_component(directory ${header} DIRECTORY)
      if(directory MATCHES "(^|/)detail$")
        set(root ${internal_root})
      else()
        set(root ${public_root})
      endif()
      file(MAKE_DIRECTORY ${root}/${directory})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
    endforeach()
  endforeach()
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${public_root})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${public_root} PRIVATE ${internal_root})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS}
                          PRIVATE ${ARG_PRIVATE_DEPS} zorvelin_warnings)
  endif()
endfunction()
