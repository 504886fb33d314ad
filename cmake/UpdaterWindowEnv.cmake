# Writes what the scripts that drive the updater's window need, as a file a shell can source,
# from the header the window is laid out from:
#   cmake -DHEADER=<UpdaterWindow.h> -DOUTPUT=<updater-window.env> -P UpdaterWindowEnv.cmake
# Coordinates are relative to the window's top-left corner, as xdotool's "mousemove --window".
file(READ "${HEADER}" header)

foreach(name width height border titleBarHeight buttonLeft buttonTop buttonWidth buttonHeight helpButtonWidth)
  if(NOT header MATCHES "constexpr int ${name} = ([0-9]+);")
    message(FATAL_ERROR "${HEADER}: no 'constexpr int ${name} = <number>;'")
  endif()
  set(${name} ${CMAKE_MATCH_1})
endforeach()
if(NOT header MATCHES "constexpr char title\\[\\] = \"([^\"']+)\";")
  message(FATAL_ERROR "${HEADER}: no 'constexpr char title[] = \"...\";'")
endif()
set(title "${CMAKE_MATCH_1}")
string(REGEX REPLACE "([][.*^$+?(){}|\\\\])" "\\\\\\1" title_regex "${title}")

# The button's centre; the title bar's close button sits at its right end, as wide as the bar
# is high or about, so half a bar's height in from the end is on it.
math(EXPR button_x "${border} + ${buttonLeft} + ${buttonWidth} / 2")
math(EXPR button_y "${border} + ${titleBarHeight} + ${buttonTop} + ${buttonHeight} / 2")
math(EXPR help_x "${border} + ${buttonLeft} + ${buttonWidth} + ${helpButtonWidth} / 2")
math(EXPR close_x "${width} - ${border} - ${titleBarHeight} / 2")
math(EXPR close_y "${border} + ${titleBarHeight} / 2")

file(WRITE "${OUTPUT}.tmp"
"# Written by the build from source/application/mainwindow/UpdaterWindow.h: do not edit.
TITLE='${title}'
TITLE_REGEX='^${title_regex}$'
WINDOW_WIDTH=${width}
WINDOW_HEIGHT=${height}
BUTTON_X=${button_x}
BUTTON_Y=${button_y}
HELP_X=${help_x}
HELP_Y=${button_y}
CLOSE_X=${close_x}
CLOSE_Y=${close_y}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
