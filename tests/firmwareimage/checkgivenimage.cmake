# SOURCE_DIR, BUILD_DIR, GENERATOR, BUILD_TYPE, LAUNCHER (may be empty), IMAGE: configures the
# project with CORVASEL_FIRMWARE_FILE=IMAGE, builds the image's own test there and runs it.
function(run what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
endfunction()

set(launcher)
if(LAUNCHER)
    set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
run("configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    ${launcher} -DCORVASEL_BUILD_BENCH=OFF -DCORVASEL_FIRMWARE_FILE=${IMAGE})
file(STRINGS ${BUILD_DIR}/CMakeCache.txt placeholder REGEX "^CORVASEL_FIRMWARE_PLACEHOLDER:")
if(NOT placeholder STREQUAL "CORVASEL_FIRMWARE_PLACEHOLDER:INTERNAL=OFF")
    message(FATAL_ERROR "a given image is marked: ${placeholder}")
endif()
run("build" ${CMAKE_COMMAND} --build ${BUILD_DIR} --target tst_embeddedfirmware -j 2)
run("tst_embeddedfirmware" ${BUILD_DIR}/tests/firmwareimage/tst_embeddedfirmware)
