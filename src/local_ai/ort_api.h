// Our own declarations of the ONNX Runtime C API functions this program calls. The library
// ships no headers: its exported OrtGetApiBase() hands out an append-only table of function
// pointers, and each function below is read from its fixed slot in that table. Every slot
// number was checked at run time against ONNX Runtime 1.24.3 (table version 24).
//
// Functions return a status pointer, null on success, unless noted; Release* return nothing.
// Paths are UTF-8 on Linux. Enumerations are passed as int with the values named below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace korvane::local_ai {

// Opaque handles owned by the library.
struct OrtStatus;
// These types are never defined here, so they can only be used through pointers. Having a separate
// type for each kind of handle lets the compiler reject, say, a session passed where an
// environment is expected, which plain void pointers would allow.
struct OrtEnv;
struct OrtSessionOptions;
struct OrtSession;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;

// The table version requested from GetApi; 1.24.x answers versions 1 to 24.
inline constexpr std::uint32_t kApiVersion = 24;

// Tensor element types.
inline constexpr int kElementFloat = 1;
// The element type reaches the library as a bare int, so the compiler cannot catch a number that
// disagrees with the library's own enumeration.
inline constexpr int kElementUint8 = 2;
inline constexpr int kElementInt64 = 7;
// Each element takes two bytes; session.cpp handles such data as std::uint16_t bit patterns, since
// it uses no native half-precision type.
inline constexpr int kElementFloat16 = 10;
// Logging severities.
inline constexpr int kLoggingVerbose = 0;
// A severity used as a threshold admits messages of that value and above, so kLoggingVerbose lets
// everything through and this one drops the lower severities.
inline constexpr int kLoggingWarning = 2;
// Execution modes.
inline constexpr int kExecutionSequential = 0;
// Allocator and memory kinds for CPU memory info.
inline constexpr int kAllocatorArena = 1;
inline constexpr int kMemTypeDefault = 0;

using LoggingFunction = void (*)(void* param, int severity, const char* category, const char* logid,
                                 const char* code_location, const char* message);

// The library fills this struct, so members are found by position: their order and types must stay
// as they are. GetApi answers null for a version the library does not offer, which bind_library()
// turns into an error.
struct OrtApiBase {
    const void* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};
using GetApiBaseFn = const OrtApiBase* (*)();

// The functions we call, bound from their slots by bind_api().
struct Api {
    // The text belongs to the status, so copy it before ReleaseStatus; take_status_message() does
    // both in that order.
    const char* (*GetErrorMessage)(const OrtStatus* status);
    // The logger and its param are kept by the environment, so both must stay usable for as long
    // as it exists.
    OrtStatus* (*CreateEnvWithCustomLogger)(LoggingFunction logger, void* param, int level,
                                            const char* logid, OrtEnv** out);
    OrtStatus* (*EnableTelemetryEvents)(const OrtEnv* env);
    // The session written to out belongs to the caller and ends with ReleaseSession. The
    // environment must outlive it.
    OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path,
                                const OrtSessionOptions* options, OrtSession** out);
    // Names and values are paired by index. The outputs array needs output_count entries, set
    // before the call: a null entry asks the library to allocate the result, while a non-null one
    // is taken as an existing value to write into. Allocated results belong to the caller and end
    // with ReleaseValue.
    OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options,
                      const char* const* input_names, const OrtValue* const* inputs, std::size_t input_count,
                      const char* const* output_names, std::size_t output_count, OrtValue** outputs);
    OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);
    OrtStatus* (*SetSessionExecutionMode)(OrtSessionOptions* options, int mode);
    OrtStatus* (*DisableMemPattern)(OrtSessionOptions* options);
    OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, int level);
    // A thread count of 0 leaves the choice to the library.
    OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads);
    OrtStatus* (*SessionGetInputCount)(const OrtSession* session, std::size_t* out);
    OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out);
    // The index must be below the count from SessionGetInputCount. The name is allocated with the
    // given allocator and must go back through AllocatorFree with that same allocator, not through
    // free or delete.
    OrtStatus* (*SessionGetInputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                      char** out);
    OrtStatus* (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                       char** out);
    // The tensor borrows data without copying it, so the buffer must outlive the value. The size
    // is in bytes but shape_len counts dimensions: a float tensor of shape 1x3x64x64 has 12288
    // elements, so data_bytes is 49152 and shape_len is 4.
    OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, std::size_t data_bytes,
                                                 const std::int64_t* shape, std::size_t shape_len,
                                                 int element_type, OrtValue** out);
    OrtStatus* (*IsTensor)(const OrtValue* value, int* out);
    // The pointer leads into the value's own buffer and is dead once that value is released.
    OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);
    OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, int* out);
    // Call this first to size the array, then pass the same count to GetDimensions, which fills in
    // that many entries.
    OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);
    OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, std::int64_t* dims, std::size_t count);
    OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);
    // Creates a new info object that the caller must end with ReleaseTensorTypeAndShapeInfo; the
    // element type, dimensions and element count are all read from it.
    OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);
    OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, OrtMemoryInfo** out);
    OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);
    // This allocator is shared and stays the library's property, so it must not be released.
    OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
    void (*ReleaseEnv)(OrtEnv* env);
    void (*ReleaseStatus)(OrtStatus* status);
    void (*ReleaseMemoryInfo)(OrtMemoryInfo* info);
    void (*ReleaseSession)(OrtSession* session);
    void (*ReleaseValue)(OrtValue* value);
    void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* info);
    void (*ReleaseSessionOptions)(OrtSessionOptions* options);
    OrtStatus* (*AddSessionConfigEntry)(OrtSessionOptions* options, const char* key, const char* value);
    // Generic provider append: provider name and string options ("DML" for DirectML).
    OrtStatus* (*SessionOptionsAppendExecutionProvider)(OrtSessionOptions* options, const char* provider,
                                                        const char* const* keys, const char* const* values,
                                                        std::size_t count);
};

namespace ort_slot {
// Slots count pointers from zero, not bytes: slot 2 lies 16 bytes into the table on a 64-bit
// system. A wrong number still compiles, and the call then lands in another function with
// mismatched arguments. Because the table only grows at its end, existing numbers stay valid in
// later releases.
inline constexpr std::size_t GetErrorMessage = 2;
inline constexpr std::size_t CreateEnvWithCustomLogger = 4;
inline constexpr std::size_t EnableTelemetryEvents = 5;
inline constexpr std::size_t CreateSession = 7;
inline constexpr std::size_t Run = 9;
inline constexpr std::size_t CreateSessionOptions = 10;
inline constexpr std::size_t SetSessionExecutionMode = 13;
inline constexpr std::size_t DisableMemPattern = 17;
inline constexpr std::size_t SetSessionGraphOptimizationLevel = 23;
inline constexpr std::size_t SetIntraOpNumThreads = 24;
inline constexpr std::size_t SessionGetInputCount = 30;
inline constexpr std::size_t SessionGetOutputCount = 31;
inline constexpr std::size_t SessionGetInputName = 36;
inline constexpr std::size_t SessionGetOutputName = 37;
inline constexpr std::size_t CreateTensorWithDataAsOrtValue = 49;
inline constexpr std::size_t IsTensor = 50;
inline constexpr std::size_t GetTensorMutableData = 51;
inline constexpr std::size_t GetTensorElementType = 60;
inline constexpr std::size_t GetDimensionsCount = 61;
inline constexpr std::size_t GetDimensions = 62;
inline constexpr std::size_t GetTensorShapeElementCount = 64;
inline constexpr std::size_t GetTensorTypeAndShape = 65;
inline constexpr std::size_t CreateCpuMemoryInfo = 69;
inline constexpr std::size_t AllocatorFree = 76;
inline constexpr std::size_t GetAllocatorWithDefaultOptions = 78;
inline constexpr std::size_t ReleaseEnv = 92;
inline constexpr std::size_t ReleaseStatus = 93;
inline constexpr std::size_t ReleaseMemoryInfo = 94;
inline constexpr std::size_t ReleaseSession = 95;
inline constexpr std::size_t ReleaseValue = 96;
inline constexpr std::size_t ReleaseTensorTypeAndShapeInfo = 99;
inline constexpr std::size_t ReleaseSessionOptions = 100;
inline constexpr std::size_t AddSessionConfigEntry = 130;
// This is the highest slot read, so the table must have at least 217 entries.
inline constexpr std::size_t SessionOptionsAppendExecutionProvider = 216;
}  // namespace ort_slot

// Fills an Api from the table that GetApi(kApiVersion) returned.
inline Api bind_api(const void* table) {
    // The table is read as a flat array of pointers with no null or length check, so the caller
    // must pass a non-null table of the requested version, as bind_library() does.
    const auto* slots = static_cast<void* const*>(table);
    // Value initialisation nulls every member, so a function added to Api without a bind line
    // below stays null instead of holding garbage.
    Api api{};
    auto bind = [slots](auto& fn, std::size_t index) {
        // The member's declared type, stripped of its reference, is the cast target. The signature
        // in Api is therefore taken on trust: bind(api.Run, 9) stores slots[9] as a Run pointer
        // whatever that slot really holds.
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(slots[index]);
    };
    // Member and slot must name the same function on each line. Pairs such as SessionGetInputCount
    // and SessionGetOutputCount share a signature, so swapping them would go unnoticed by the
    // compiler.
    bind(api.GetErrorMessage, ort_slot::GetErrorMessage);
    bind(api.CreateEnvWithCustomLogger, ort_slot::CreateEnvWithCustomLogger);
    bind(api.EnableTelemetryEvents, ort_slot::EnableTelemetryEvents);
    bind(api.CreateSession, ort_slot::CreateSession);
    bind(api.Run, ort_slot::Run);
    bind(api.CreateSessionOptions, ort_slot::CreateSessionOptions);
    bind(api.SetSessionExecutionMode, ort_slot::SetSessionExecutionMode);
    bind(api.DisableMemPattern, ort_slot::DisableMemPattern);
    bind(api.SetSessionGraphOptimizationLevel, ort_slot::SetSessionGraphOptimizationLevel);
    bind(api.SetIntraOpNumThreads, ort_slot::SetIntraOpNumThreads);
    bind(api.SessionGetInputCount, ort_slot::SessionGetInputCount);
    bind(api.SessionGetOutputCount, ort_slot::SessionGetOutputCount);
    bind(api.SessionGetInputName, ort_slot::SessionGetInputName);
    bind(api.SessionGetOutputName, ort_slot::SessionGetOutputName);
    bind(api.CreateTensorWithDataAsOrtValue, ort_slot::CreateTensorWithDataAsOrtValue);
    bind(api.IsTensor, ort_slot::IsTensor);
    bind(api.GetTensorMutableData, ort_slot::GetTensorMutableData);
    bind(api.GetTensorElementType, ort_slot::GetTensorElementType);
    bind(api.GetDimensionsCount, ort_slot::GetDimensionsCount);
    bind(api.GetDimensions, ort_slot::GetDimensions);
    bind(api.GetTensorShapeElementCount, ort_slot::GetTensorShapeElementCount);
    bind(api.GetTensorTypeAndShape, ort_slot::GetTensorTypeAndShape);
    bind(api.CreateCpuMemoryInfo, ort_slot::CreateCpuMemoryInfo);
    bind(api.AllocatorFree, ort_slot::AllocatorFree);
    bind(api.GetAllocatorWithDefaultOptions, ort_slot::GetAllocatorWithDefaultOptions);
    bind(api.ReleaseEnv, ort_slot::ReleaseEnv);
    bind(api.ReleaseStatus, ort_slot::ReleaseStatus);
    bind(api.ReleaseMemoryInfo, ort_slot::ReleaseMemoryInfo);
    bind(api.ReleaseSession, ort_slot::ReleaseSession);
    bind(api.ReleaseValue, ort_slot::ReleaseValue);
    bind(api.ReleaseTensorTypeAndShapeInfo, ort_slot::ReleaseTensorTypeAndShapeInfo);
    bind(api.ReleaseSessionOptions, ort_slot::ReleaseSessionOptions);
    bind(api.AddSessionConfigEntry, ort_slot::AddSessionConfigEntry);
    bind(api.SessionOptionsAppendExecutionProvider, ort_slot::SessionOptionsAppendExecutionProvider);
    // The copy holds raw addresses inside the library, so it is usable only while the library
    // stays loaded.
    return api;
}

}  // namespace korvane::local_ai
