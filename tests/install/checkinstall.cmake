# BUILD_DIR, PREFIX, VERSION, UDEV_RULES_DIR, DESKTOP_FILE_VALIDATE, APPSTREAMCLI (may be
# empty or NOTFOUND: then the metadata is not validated).
set(app_id com.dornavel.Corvasel)

function(fail)
    list(JOIN ARGN "" text)
    message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    fail("cmake --install failed (${result}):\n${output}")
endif()

cmake_path(ABSOLUTE_PATH UDEV_RULES_DIR BASE_DIRECTORY ${PREFIX} OUTPUT_VARIABLE rules_dir)
set(program ${PREFIX}/bin/corvasel)
set(desktop ${PREFIX}/share/applications/${app_id}.desktop)
set(icon ${PREFIX}/share/icons/hicolor/256x256/apps/${app_id}.png)
set(metainfo ${PREFIX}/share/metainfo/${app_id}.metainfo.xml)
set(rules ${rules_dir}/70-corvasel.rules)
foreach(file IN ITEMS ${program} ${desktop} ${icon} ${metainfo} ${rules})
    if(NOT EXISTS ${file})
        fail("not installed: ${file}\n${output}")
    endif()
endforeach()

# The desktop entry names the installed program and the installed icon.
execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${desktop} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    fail("desktop-file-validate ${desktop} (${result}):\n${output}")
endif()
file(STRINGS ${desktop} exec REGEX "^Exec=")
file(STRINGS ${desktop} icon_name REGEX "^Icon=")
if(NOT exec STREQUAL "Exec=corvasel" OR NOT icon_name STREQUAL "Icon=${app_id}")
    fail("desktop entry: ${exec} ${icon_name}")
endif()

# A 256x256 PNG, as its theme folder says.
file(READ ${icon} header LIMIT 24 HEX)
if(NOT header MATCHES "^89504e470d0a1a0a0000000d49484452(........)(........)$"
   OR NOT CMAKE_MATCH_1 STREQUAL "00000100" OR NOT CMAKE_MATCH_2 STREQUAL "00000100")
    fail("${icon} is not a 256x256 PNG: ${header}")
endif()

if(APPSTREAMCLI)
    execute_process(COMMAND ${APPSTREAMCLI} validate --no-net ${metainfo}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        fail("appstreamcli validate ${metainfo} (${result}):\n${output}")
    endif()
endif()
file(READ ${metainfo} metadata)
if(NOT metadata MATCHES "<release version=\"${VERSION}\"")
    fail("${metainfo} does not give the release ${VERSION}")
endif()

# The rules come before 73-seat-late.rules, which turns the uaccess tag into the user's access.
cmake_path(GET rules FILENAME rules_name)
if(NOT rules_name STRLESS "73-seat-late.rules")
    fail("${rules_name} sorts after 73-seat-late.rules")
endif()
file(STRINGS ${rules} rule_lines REGEX "^[^#]")
set(expected
    [[SUBSYSTEM=="tty", ATTRS{serial}=="KYR.TILVARON_V1", TAG+="uaccess", ENV{ID_MM_DEVICE_IGNORE}="1"]]
    [[SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="0483", ATTR{idProduct}=="df11", TAG+="uaccess"]])
if(NOT rule_lines STREQUAL expected)
    fail("udev rules:\n${rule_lines}")
endif()

execute_process(COMMAND ${program} --version RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output STREQUAL "Corvasel ${VERSION}\n")
    fail("corvasel --version (${result}): ${output}${errors}")
endif()
execute_process(COMMAND ${program} --help RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output MATCHES "^Usage: .*corvasel \\[options\\]\n" OR NOT output MATCHES "--version")
    fail("corvasel --help (${result}): ${output}${errors}")
endif()
execute_process(COMMAND ${program} --no-such-option RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(result EQUAL 0 OR NOT errors MATCHES "no-such-option")
    fail("corvasel --no-such-option (${result}): ${output}${errors}")
endif()
