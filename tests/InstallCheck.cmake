# Installs a build into a scratch prefix and checks what a user finds there: both programs, the
# desktop entry, the icon at every size, the AppStream metadata, the man pages with every option
# of --help and the sections a man page has, the bash completion with every option of --help, and
# the documentation. The desktop entry and the metadata are validated when desktop-file-validate
# and appstreamcli are installed.
#   cmake -DBUILD=<build folder> -DPREFIX=<scratch folder> -DDOCDIR=<doc folder> -P InstallCheck.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result)
    message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(doc ${DOCDIR})
set(expected bin/ipnd-testgen bin/ipnd-receiver
    share/applications/ipnd-testgen.desktop
    share/icons/hicolor/scalable/apps/ipnd-testgen.svg
    share/metainfo/io.github.ipnd_testgen.metainfo.xml
    share/man/man1/ipnd-testgen.1.gz share/man/man1/ipnd-receiver.1.gz
    share/bash-completion/completions/ipnd-testgen
    lib/ipnd-testgen/ipnd-testgen-window
    ${doc}/README.md ${doc}/LICENSE ${doc}/sample.dat ${doc}/docs/usage.md)
foreach(file ${expected})
    if(NOT EXISTS ${PREFIX}/${file})
        message(SEND_ERROR "not installed: ${file}")
    endif()
endforeach()

# Each PNG file is a square of its folder's size: the width and height in its IHDR chunk.
foreach(size 16 22 24 32 48 64 128 256)
    set(png ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/ipnd-testgen.png)
    if(NOT EXISTS ${png})
        message(SEND_ERROR "not installed: the ${size}x${size} icon")
        continue()
    endif()
    file(READ ${png} header OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING "${header}" 0 8 width)
    string(SUBSTRING "${header}" 8 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(NOT width EQUAL size OR NOT height EQUAL size)
        message(SEND_ERROR "the ${size}x${size} icon is ${width}x${height}")
    endif()
endforeach()

# The man pages, as roff with help2man's escaped hyphens undone.
foreach(program ipnd-testgen ipnd-receiver)
    set(page ${BUILD}/dist/man/${program}.1)
    file(READ ${page} roff)
    string(REPLACE "\\-" "-" roff "${roff}")
    set(sections SYNOPSIS DESCRIPTION OPTIONS "\"EXIT STATUS\"" EXAMPLES "\"SEE ALSO\"")
    if(program STREQUAL ipnd-testgen)
        list(APPEND sections COMMANDS)
    endif()
    foreach(section ${sections})
        string(FIND "${roff}" ".SH ${section}\n" at)
        if(at EQUAL -1)
            message(SEND_ERROR "${program}.1 has no ${section} section")
        endif()
    endforeach()
    execute_process(COMMAND ${PREFIX}/bin/${program} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
    if(result)
        message(SEND_ERROR "the installed ${program} --help failed (${result})")
    endif()
    string(REGEX MATCHALL "\n +--[a-z-]+" options "${help}")
    foreach(option ${options})
        string(STRIP "${option}" option)
        string(FIND "${roff}" "${option}" at)
        if(at EQUAL -1)
            message(SEND_ERROR "${program}.1 does not list ${option}")
        endif()
    endforeach()
endforeach()

# The bash completion offers every option that ipnd-testgen --help lists.
set(completion "")
if(EXISTS ${PREFIX}/share/bash-completion/completions/ipnd-testgen)
    file(READ ${PREFIX}/share/bash-completion/completions/ipnd-testgen completion)
endif()
execute_process(COMMAND ${PREFIX}/bin/ipnd-testgen --help OUTPUT_VARIABLE help)
string(REGEX MATCHALL "\n +--[a-z-]+" options "${help}")
foreach(option ${options})
    string(STRIP "${option}" option)
    string(REGEX MATCH "[ ']${option}[ ']" found "${completion}")
    if(NOT found)
        message(SEND_ERROR "the bash completion does not offer ${option}")
    endif()
endforeach()

# The rendered page keeps the help's paragraphs: on a line long enough for any paragraph, what a
# command does is a line of its own, after its options, and each negative frame's text is whole.
find_program(groff groff REQUIRED)
execute_process(COMMAND ${groff} -man -Tascii -rLL=1000n -P-cbou ${BUILD}/dist/man/ipnd-testgen.1
    OUTPUT_VARIABLE rendered RESULT_VARIABLE result)
if(result)
    message(SEND_ERROR "groff cannot render ipnd-testgen.1 (${result})")
endif()
foreach(paragraph
        "Send a built-in frame, or a NEGATIVE frame (below), N times"
        "Replay a data file (- for standard input)"
        "Add up the --summary files of shards"
        "the length field one more than the body; a sound receiver waits for the missing byte, then refuses the body as too short."
        "the length field one less than the body, so one byte follows it; a sound receiver refuses the byte after the body.")
    string(FIND "${rendered}" "\n              ${paragraph}" at)
    if(at EQUAL -1)
        message(SEND_ERROR "ipnd-testgen.1 does not show a paragraph of its own that begins: ${paragraph}")
    endif()
endforeach()

# The desktop entry starts the window's program, which is installed beside it.
file(STRINGS ${PREFIX}/share/applications/ipnd-testgen.desktop exec REGEX "^Exec=")
if(NOT exec MATCHES "^Exec=/.*/lib/ipnd-testgen/ipnd-testgen-window$")
    message(SEND_ERROR "the desktop entry does not start the window's program: ${exec}")
endif()

find_program(desktop_file_validate desktop-file-validate)
if(desktop_file_validate)
    execute_process(COMMAND ${desktop_file_validate} ${PREFIX}/share/applications/ipnd-testgen.desktop
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result)
        message(SEND_ERROR "desktop-file-validate refuses the desktop entry:\n${output}")
    endif()
endif()
find_program(appstreamcli appstreamcli)
if(appstreamcli)
    execute_process(COMMAND ${appstreamcli} validate --no-net
        ${PREFIX}/share/metainfo/io.github.ipnd_testgen.metainfo.xml
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result)
        message(SEND_ERROR "appstreamcli refuses the metainfo:\n${output}")
    endif()
endif()
