# Run by CPack on the staged package (CPACK_PRE_BUILD_SCRIPTS): strips the
# program as Debian's own tools do, with the compiler's note and comment
# sections, which `strip` alone leaves. The build id stays.
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
foreach(program ${programs})
  execute_process(
    COMMAND "${CPACK_STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note "${program}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip failed on ${program}")
  endif()
endforeach()
