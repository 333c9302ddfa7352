# zorvelin_gzip(SOURCE OUTPUT): a build rule that compresses SOURCE into OUTPUT, as Debian wants
# manual pages and change logs. gzip -n leaves out the name and time stamp, so that the same
# text always makes the same file.
find_program(GZIP gzip REQUIRED)

function(zorvelin_gzip source output)
  get_filename_component(directory ${output} DIRECTORY)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" gzip ${GZIP} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
endfunction()
