# Runs the Windows test programs under Wine: headless, quiet, in a prefix of its own inside the build tree.
# A fixture sets the prefix up once, before any program runs, so parallel tests never race to create it.
find_program(TARVO_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(NOT TARVO_WINE)
  message(STATUS "Wine not found: the Windows tests are built but ctest cannot run them")
  return()
endif()

set(TARVO_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
# mscoree and mshtml are left out so that setting up the prefix never asks to install Mono or Gecko.
set(TARVO_WINE_ENV WINEPREFIX=${TARVO_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${TARVO_WINE_ENV} ${TARVO_WINE})

add_test(NAME WinePrefix COMMAND ${CMAKE_COMMAND} -E env ${TARVO_WINE_ENV} ${TARVO_WINE} wineboot --init)
set_tests_properties(WinePrefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set(TARVO_EMULATOR_FIXTURE wine)
