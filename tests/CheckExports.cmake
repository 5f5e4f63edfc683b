# Fails when the shared library exports anything beyond the C interface, or misses a part of it.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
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
  # C++ names hosts link against, as the Itanium ABI mangles them:
  # tarvoGetProcessorInfo(void*, TarvoModelInfo*) for model handles, beside the C one for processors
  _Z21tarvoGetProcessorInfoPvP14TarvoModelInfo
  # ProcessorState::getParameterRange(int, float*, float*), the member alias of tarvoGetParameterRange
  _ZN14ProcessorState17getParameterRangeEiPfS0_)

string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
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
