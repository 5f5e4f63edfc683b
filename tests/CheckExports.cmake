# Fails when the shared library exports anything beyond the C interface, or misses a part of it.
# LIB is the library, a shared object or a DLL; NM and OBJDUMP name the tools of its toolchain.
cmake_minimum_required(VERSION 3.20)
if(NOT NM)
  set(NM nm)
endif()
if(NOT OBJDUMP)
  set(OBJDUMP objdump)
endif()

set(expected
  # processor family
  tarvoCreateProcessor tarvoCreateStemSeparator tarvoDeleteProcessor
  tarvoAddAudio tarvoAddAudioInterleaved tarvoGetAudio tarvoGetAudioInterleaved
  tarvoGetNumOfPendingSamples tarvoGetNumOfOutputBusses tarvoGetOutputBusName
  tarvoGetParameterRange tarvoGetParameterValue tarvoSetParameterValue
  tarvoGetProcessorInfo tarvoResetProcessorState tarvoGetVectorArithmeticWrapperName
  # model family
  tarvoCreateModel tarvoDeleteModel tarvoAddTensor tarvoGetResultTensorShape tarvoGetTensor
  tarvoResetModelState
  # C++ names hosts link against, as the Itanium ABI mangles them (MinGW-w64 mangles the same way):
  # tarvoGetProcessorInfo(void*, TarvoModelInfo*) for model handles, beside the C one for processors
  _Z21tarvoGetProcessorInfoPvP14TarvoModelInfo
  # ProcessorState::getParameterRange(int, float*, float*), the member alias of tarvoGetParameterRange
  _ZN14ProcessorState17getParameterRangeEiPfS0_)

# The names in the export table of a DLL: lines "[ordinal] name" (newer tools put "+base[n] hint" between)
# after the "[Ordinal/Name Pointer] Table" heading, up to the next empty line.
function(dll_exports lib out)
  execute_process(COMMAND ${OBJDUMP} -p ${lib} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${lib}")
  endif()
  string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table[^\n]*\n" "" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n.*" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*\\[ *[0-9]+\\].* ([^ ]+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The defined dynamic symbols of a shared object, without version suffixes.
function(elf_exports lib out)
  execute_process(COMMAND ${NM} -D --defined-only ${lib} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${lib}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    string(REGEX REPLACE "@.*$" "" name "${name}")
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(LIB MATCHES "\\.dll$")
  dll_exports("${LIB}" names)
else()
  elf_exports("${LIB}" names)
endif()

set(found "")
foreach(name IN LISTS names)
  if(name MATCHES "^TARVO_[0-9.]+$")
    continue()  # a version node, should the export list ever name one
  endif()
  if(NOT name IN_LIST expected)
    message(FATAL_ERROR "unexpected exported symbol: ${name}")
  endif()
  list(APPEND found "${name}")
endforeach()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST found)
    message(FATAL_ERROR "missing export: ${name}")
  endif()
endforeach()
list(LENGTH found count)
message(STATUS "${count} exported symbols, exactly the C interface")
