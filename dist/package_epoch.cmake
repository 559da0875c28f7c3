# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it packs: the times of the
# files in the package are clamped to SOURCE_DATE_EPOCH, so two packages of
# one tree are the same bytes. Without one given, the last commit's time is
# taken, and outside a git tree the changelog's modification time.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_TB_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE tb_epoch RESULT_VARIABLE tb_git OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT tb_git EQUAL 0 OR NOT tb_epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP "${CPACK_TB_SOURCE_DIR}/dist/changelog" tb_epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${tb_epoch}")
endif()
