# Compiler flags shared by every target of the project.
option(IPND_WERROR "Treat warnings as errors" OFF)

add_library(ipnd_common INTERFACE)
target_compile_options(ipnd_common INTERFACE -Wall -Wextra -pedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor)
# Texts joined with + are built in one allocation, not one per part: the log lines of every
# exchange are made this way. Everything is built so, as the headers' inline code must read the
# same in every target.
target_compile_definitions(ipnd_common INTERFACE QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Qt's qCDebug(category) << ... leaves its macro's variable arguments empty, which clang's
    # -pedantic reports on every use.
    target_compile_options(ipnd_common INTERFACE -Wno-gnu-zero-variadic-macro-arguments)
endif()

if(IPND_WERROR)
    target_compile_options(ipnd_common INTERFACE -Werror)
endif()

# The programs' own code (not the tests, whose tables are written with plain string literals)
# links this privately, in every build: no implicit conversions between QString and 8-bit
# strings, and no narrowing in connect().
add_library(ipnd_strict INTERFACE)
target_compile_definitions(ipnd_strict INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)

# UndefinedBehaviorSanitizer's check of an object's dynamic type (vptr) opens a pipe to see whether
# it may read the object's memory; in a process that has run out of descriptors, as the receiver's
# tests make it on purpose, that check reports faults that are not there. AddressSanitizer still
# catches what a bad vptr comes from: an object used after it was freed.
if(IPND_SANITIZE)
    target_compile_options(ipnd_common INTERFACE
        -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(ipnd_common INTERFACE -fsanitize=address,undefined -fno-sanitize=vptr)
endif()

if(IPND_FUZZ)
    target_compile_options(ipnd_common INTERFACE -fsanitize=fuzzer-no-link)
endif()
