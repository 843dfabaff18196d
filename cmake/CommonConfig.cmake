# Compiler flags shared by every target of the project.
add_library(ipnd_common INTERFACE)
target_compile_options(ipnd_common INTERFACE -Wall -Wextra -pedantic)
target_compile_definitions(ipnd_common INTERFACE QT_NO_KEYWORDS)

if(IPND_SANITIZE)
    target_compile_options(ipnd_common INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(ipnd_common INTERFACE -fsanitize=address,undefined)
endif()

if(IPND_FUZZ)
    target_compile_options(ipnd_common INTERFACE -fsanitize=fuzzer-no-link)
endif()
