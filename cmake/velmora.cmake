# What the program's build and the fuzz build share. Included before project(), so that the
# version is set once for the package, the Windows resource and the program's own APP_VERSION.
set(VELMORA_VERSION 1.0.0)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_AUTOMOC ON)

# Warnings are errors in our own code only; Qt's and the JSON library's headers are system headers.
# Each target of ours links this, privately, for its compiler's flags.
add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE
    "$<IF:$<CXX_COMPILER_ID:MSVC>,/W4;/WX;/permissive-;/utf-8,-Wall;-Wextra;-Werror>")
