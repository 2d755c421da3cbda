# BUILD_DIR, ROOT, VERSION, UDEV_RULES_DIR, ICON_SIZES, READELF, DESKTOP_FILE_VALIDATE,
# APPSTREAMCLI (may be empty or NOTFOUND: then the metadata is not validated).
# Installs below ROOT as DESTDIR, so that no file lands outside it, whatever the directories.
set(app_id com.dornavel.Corvasel)
set(prefix /usr/local)

function(fail)
    list(JOIN ARGN "" text)
    message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE ${ROOT})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${ROOT} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    fail("cmake --install failed (${result}):\n${output}")
endif()
# Every file went below ROOT (an absolute destination would have been written there as well).
string(REGEX MATCHALL "(Installing|Up-to-date): [^\n]*" installed "${output}")
foreach(line IN LISTS installed)
    string(REGEX REPLACE "^[^:]*: " "" path "${line}")
    cmake_path(IS_PREFIX ROOT "${path}" NORMALIZE inside)
    if(NOT inside)
        fail("installed outside ${ROOT}: ${path}")
    endif()
endforeach()

cmake_path(ABSOLUTE_PATH UDEV_RULES_DIR BASE_DIRECTORY ${prefix} OUTPUT_VARIABLE rules_dir)
set(program ${ROOT}${prefix}/bin/corvasel)
set(desktop ${ROOT}${prefix}/share/applications/${app_id}.desktop)
set(metainfo ${ROOT}${prefix}/share/metainfo/${app_id}.metainfo.xml)
set(rules ${ROOT}${rules_dir}/70-corvasel.rules)
set(icons)
foreach(size IN LISTS ICON_SIZES)
    list(APPEND icons ${ROOT}${prefix}/share/icons/hicolor/${size}x${size}/apps/${app_id}.png)
endforeach()
foreach(file IN ITEMS ${program} ${desktop} ${icons} ${metainfo} ${rules})
    if(NOT EXISTS ${file})
        fail("not installed: ${file}\n${output}")
    endif()
endforeach()

# The program finds its libraries where the system keeps them: no RUNPATH or RPATH of the build.
execute_process(COMMAND ${READELF} -d ${program} RESULT_VARIABLE result OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    fail("${READELF} -d ${program} (${result}): ${errors}")
endif()
if(dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*")
    fail("${program} carries ${CMAKE_MATCH_0}")
endif()

# Options are answered before a display is needed: no platform chosen, no display to reach.
# run(<args...>): the installed program's exit code, standard output and error.
macro(run)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=QT_QPA_PLATFORM --unset=DISPLAY --unset=WAYLAND_DISPLAY
            ${program} ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
endmacro()
run(--version)
if(NOT result EQUAL 0 OR NOT output STREQUAL "Corvasel ${VERSION}\n")
    fail("corvasel --version (${result}): ${output}${errors}")
endif()
# Qt names the window's class after the application.
string(REGEX MATCH "^[^ ]+" window_class "${output}")
# Qt's own options are left to the application object.
run(-style Fusion -platform offscreen --version)
if(NOT result EQUAL 0 OR NOT output STREQUAL "Corvasel ${VERSION}\n")
    fail("corvasel -style Fusion -platform offscreen --version (${result}): ${output}${errors}")
endif()
run(--help)
if(NOT result EQUAL 0 OR NOT output MATCHES "^Usage: .*corvasel \\[options\\]\n" OR NOT output MATCHES "--version"
   OR output MATCHES "platform")
    fail("corvasel --help (${result}): ${output}${errors}")
endif()
run(--no-such-option)
if(NOT result EQUAL 1 OR NOT errors MATCHES "no-such-option")
    fail("corvasel --no-such-option (${result}): ${output}${errors}")
endif()

# The desktop entry names the installed program and the installed icon.
execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${desktop} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    fail("desktop-file-validate ${desktop} (${result}):\n${output}")
endif()
file(STRINGS ${desktop} exec REGEX "^Exec=")
file(STRINGS ${desktop} icon_name REGEX "^Icon=")
file(STRINGS ${desktop} wm_class REGEX "^StartupWMClass=")
if(NOT exec STREQUAL "Exec=corvasel" OR NOT icon_name STREQUAL "Icon=${app_id}"
   OR NOT wm_class STREQUAL "StartupWMClass=${window_class}")
    fail("desktop entry: ${exec} ${icon_name} ${wm_class}, the window's class is ${window_class}")
endif()

# PNGs of the sizes their theme folders say.
foreach(icon size IN ZIP_LISTS icons ICON_SIZES)
    file(READ ${icon} header LIMIT 24 HEX)
    math(EXPR side "${size}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x" "" side "${side}")
    string(LENGTH "${side}" digits)
    math(EXPR pad "8 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    set(side "${zeros}${side}")
    if(NOT header MATCHES "^89504e470d0a1a0a0000000d49484452(........)(........)$"
       OR NOT CMAKE_MATCH_1 STREQUAL side OR NOT CMAKE_MATCH_2 STREQUAL side)
        fail("${icon} is not a ${size}x${size} PNG: ${header}")
    endif()
endforeach()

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

# The rules come before 71-seat.rules: it gives the seat tag only to devices tagged uaccess
# before it, and 73-seat-late.rules turns that into the user's access.
cmake_path(GET rules FILENAME rules_name)
if(NOT rules_name STRLESS "71-seat.rules")
    fail("${rules_name} does not sort before 71-seat.rules")
endif()
file(STRINGS ${rules} rule_lines REGEX "^[^#]")
set(expected
    [[SUBSYSTEM=="tty", ATTRS{serial}=="KYR.TILVARON_V1", TAG+="uaccess", ENV{ID_MM_DEVICE_IGNORE}="1"]]
    [[SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="0483", ATTR{idProduct}=="df11", TAG+="uaccess"]])
if(NOT rule_lines STREQUAL expected)
    fail("udev rules:\n${rule_lines}")
endif()
