# FUZZER, SEEDS, WORK, SECONDS, DICT (empty when the target has none).
# Fuzzes FUZZER for SECONDS from a fresh copy of its seeds, so that the seeds in the source tree
# stay as they are and every run starts from the same corpus. A finding fails the test; its input
# stays in WORK/findings, and the last lines name it.
set(corpus ${WORK}/corpus)
set(findings ${WORK}/findings/)
file(REMOVE_RECURSE ${corpus})
file(COPY ${SEEDS}/ DESTINATION ${corpus})
file(MAKE_DIRECTORY ${findings})

# Quiet: libFuzzer's line per new input would bury the finding in the test log. An input that
# takes 25 s is a hang, and a finding too.
set(options -max_total_time=${SECONDS} -timeout=25 -verbosity=0 -print_final_stats=1
    -artifact_prefix=${findings})
if(DICT)
    list(APPEND options -dict=${DICT})
endif()
execute_process(COMMAND ${FUZZER} ${options} ${corpus}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT result EQUAL 0)
    string(REGEX MATCH "Test unit written to ([^\n]*)" written "${output}")
    if(written)
        set(kept ${CMAKE_MATCH_1})
    else()
        set(kept "none written (see above)")
    endif()
    message("Input kept: ${kept}\nRun it again: ${FUZZER} ${kept}")
    message(FATAL_ERROR "Fuzzing found a fault (exit ${result})")
endif()
