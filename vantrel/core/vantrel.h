/*
 * vantrel: an in-process real-time CPU profiler.
 *
 * This is the whole public interface of libvantrel. Application threads
 * bracket code with _vtl_BeginCPUSample/_vtl_EndCPUSample (or the VTL_*
 * macros below); a worker thread streams the finished sample trees, names,
 * log text and property values to one browser viewer over a WebSocket and
 * records the same stream to a binary log file.
 *
 * Usable from C and C++. Every exported function does nothing (or returns
 * its documented "no instance" result) while no global instance exists.
 * Define VTL_ENABLED to 0 before including this header to compile every
 * VTL_* macro away.
 */
#ifndef VANTREL_CORE_VANTREL_H
#define VANTREL_CORE_VANTREL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#ifndef VTL_ENABLED
#define VTL_ENABLED 1
#endif

#ifdef __cplusplus
#define VTL_EXTERN_C extern "C"
#else
#define VTL_EXTERN_C
#endif

/* Windows: exported from the DLL as it is built, imported from it by
   callers; a program that links the static library defines VTL_STATIC. */
#if defined(_WIN32)
#if defined(VTL_BUILDING_LIBRARY)
#define VTL_EXPORT __declspec(dllexport)
#elif defined(VTL_STATIC)
#define VTL_EXPORT
#else
#define VTL_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VTL_EXPORT __attribute__((visibility("default")))
#else
#define VTL_EXPORT
#endif
#define VTL_API VTL_EXTERN_C VTL_EXPORT

/* ------------------------------------------------------------------------
 * Basic types and error codes
 * ------------------------------------------------------------------------ */

typedef uint32_t vtlBool;
#define VTL_TRUE  1u
#define VTL_FALSE 0u

typedef uint32_t vtlError;
#define VTL_ERROR_NONE                 0u
#define VTL_ERROR_QUEUE_FULL           2u  /* the message queue had no room */
#define VTL_ERROR_SOCKET_CREATE_FAILED 4u  /* no socket, or a pending viewer could not be accepted */
#define VTL_ERROR_SOCKET_SETUP_FAILED  5u  /* bind, listen or non-blocking switch failed */
#define VTL_ERROR_SEND_TIMEOUT         6u  /* a send did not complete in time */
#define VTL_ERROR_OUT_OF_MEMORY        7u  /* a memory hook returned null, or 256 threads are registered */
#define VTL_ERROR_TLS_CREATE_FAILED    8u  /* a thread-local-storage key could not be created */
#define VTL_ERROR_MIRROR_MAP_FAILED    9u  /* the message queue's mirrored memory could not be set up */
#define VTL_ERROR_THREAD_CREATE_FAILED 10u /* a thread could not be started */
#define VTL_ERROR_SOCKET_INVALID       12u /* a socket record holds no descriptor */
#define VTL_ERROR_SOCKET_POLL_FAILED   13u /* polling a socket failed */
#define VTL_ERROR_SOCKET_ERROR_STATE   14u /* the socket reports an error condition */
#define VTL_ERROR_SEND_FAILED          15u /* a send failed with a system error */
#define VTL_ERROR_NO_DATA              16u /* a socket had nothing to read */
#define VTL_ERROR_RECEIVE_TIMEOUT      17u /* a receive stopped making progress */
#define VTL_ERROR_RECEIVE_FAILED       18u /* a receive failed with a system error */
#define VTL_ERROR_WEBSOCKET_CLOSED     27u /* the viewer sent a close frame */
#define VTL_ERROR_WEBSOCKET_BAD_FRAME  28u /* the viewer sent an unsupported frame */
#define VTL_ERROR_NO_INSTANCE          32u /* no global instance exists */
#define VTL_ERROR_INSTANCE_EXISTS      33u /* an instance this library created still exists */

/* Status codes of the bounded string utilities; never returned as a vtlError. */
#define VTL_STR_ERROR_NULL         400u
#define VTL_STR_ERROR_ZERO_LENGTH  401u
#define VTL_STR_ERROR_TOO_LONG     403u
#define VTL_STR_ERROR_OVERLAP      404u
#define VTL_STR_ERROR_NO_SPACE     406u
#define VTL_STR_ERROR_UNTERMINATED 407u
#define VTL_STR_ERROR_NOT_FOUND    409u

/* Opaque records owned by the library. */
typedef struct Vantrel Vantrel;
typedef struct vtlMessageQueue vtlMessageQueue;
typedef struct vtlMessage vtlMessage;
typedef struct vtlSample vtlSample;
typedef struct vtlSampleTreeMessage vtlSampleTreeMessage;

/* The unprefixed names of earlier releases, for code written against them. They are off by default because a
 * program's own Sample or Message type would collide with them. */
#if defined(VTL_UNPREFIXED_NAMES) && VTL_UNPREFIXED_NAMES
typedef vtlMessage Message;
typedef vtlSample Sample;
typedef vtlSampleTreeMessage SampleTreeMessage;
#define STR_ERROR_NULL         VTL_STR_ERROR_NULL
#define STR_ERROR_ZERO_LENGTH  VTL_STR_ERROR_ZERO_LENGTH
#define STR_ERROR_TOO_LONG     VTL_STR_ERROR_TOO_LONG
#define STR_ERROR_OVERLAP      VTL_STR_ERROR_OVERLAP
#define STR_ERROR_NO_SPACE     VTL_STR_ERROR_NO_SPACE
#define STR_ERROR_UNTERMINATED VTL_STR_ERROR_UNTERMINATED
#define STR_ERROR_NOT_FOUND    VTL_STR_ERROR_NOT_FOUND
#endif

/* ------------------------------------------------------------------------
 * Properties: application-owned typed values (field order and widths binding)
 * ------------------------------------------------------------------------ */

#define VTL_PROPERTY_GROUP 0u
#define VTL_PROPERTY_BOOL  1u
#define VTL_PROPERTY_S32   2u
#define VTL_PROPERTY_U32   3u
#define VTL_PROPERTY_F32   4u
#define VTL_PROPERTY_S64   5u
#define VTL_PROPERTY_U64   6u
#define VTL_PROPERTY_F64   7u

/* The value returns to default_value at every frame reset. */
#define VTL_PROPERTY_FLAG_FRAME_RESET 1u

/* One 64-bit cell holding a value in the representation of its type;
   32-bit types use the low 32 bits. U64 comes first so that an initializer
   without a designator sets all 64 bits. */
typedef union vtlPropertyValue {
    uint64_t U64;
    vtlBool Bool;
    int32_t S32;
    uint32_t U32;
    float F32;
    int64_t S64;
    double F64;
} vtlPropertyValue;

typedef struct vtlProperty vtlProperty;
struct vtlProperty {
    vtlBool registered;               /* set by the library once linked into the tree */
    uint32_t type;                    /* VTL_PROPERTY_* */
    uint32_t flags;                   /* VTL_PROPERTY_FLAG_* */
    vtlPropertyValue value;           /* current value, written by the application */
    vtlPropertyValue frame_end_value; /* value at the end of the last closed frame */
    vtlPropertyValue previous_value;  /* value before the latest change seen by a frame reset */
    uint32_t previous_value_frame;    /* property frame of that change */
    const char* name;                 /* display name, not owned */
    const char* description;          /* free text, not owned */
    vtlPropertyValue default_value;   /* restored by a frame reset when flagged */
    vtlProperty* parent;              /* group; null means the root */
    vtlProperty* first_child;         /* library-owned links */
    vtlProperty* last_child;
    vtlProperty* next_sibling;
    uint32_t name_hash;
    uint32_t path_hash;
};

/* ------------------------------------------------------------------------
 * Settings (field order and widths binding)
 * ------------------------------------------------------------------------ */

typedef void* (*vtlMallocFn)(void* context, uint32_t size);
typedef void* (*vtlReallocFn)(void* context, void* block, uint32_t size);
typedef void (*vtlFreeFn)(void* context, void* block);
typedef void (*vtlInputHandlerFn)(const char* text, void* context);
typedef void (*vtlSampleTreeHandlerFn)(void* context, vtlSampleTreeMessage* sample_tree);
typedef void (*vtlPropertySnapshotHandlerFn)(void* context, vtlProperty* root);

typedef struct vtlSettings {
    uint16_t port;                    /* viewer TCP port, default 17815 */
    vtlBool reuse_address;            /* SO_REUSEADDR on the listening socket */
    vtlBool localhost_only;           /* listen on 127.0.0.1 only */
    vtlBool enable_thread_sampler;    /* start the thread-sampler thread */
    uint32_t update_sleep_ms;         /* worker pause between updates (read live) */
    uint32_t message_queue_size;      /* bytes, rounded up to a multiple of 65536 */
    uint32_t max_messages_per_update; /* viewer messages per worker update (read live) */
    vtlMallocFn alloc_fn;             /* every heap block goes through these hooks */
    vtlReallocFn realloc_fn;
    vtlFreeFn free_fn;
    void* alloc_context;
    vtlInputHandlerFn console_input_handler;    /* worker thread, per console command */
    vtlSampleTreeHandlerFn sample_tree_handler; /* worker thread, per published tree */
    void* sample_tree_context;
    vtlPropertySnapshotHandlerFn snapshot_handler; /* snapshotting thread, under the property lock */
    void* snapshot_context;
    void* console_input_context;
    const char* log_directory; /* null: no log file */
} vtlSettings;

/* The application and the library share these records, so their layout is
   checked where the application compiles them (64-bit machines). */
#if defined(__cplusplus)
#define VTL_LAYOUT_CHECK_(name, condition) static_assert(condition, "vantrel.h: " #name " layout")
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VTL_LAYOUT_CHECK_(name, condition) _Static_assert(condition, "vantrel.h: " #name " layout")
#else
/* C99 has no static assertion: a false condition makes a negative array size. */
#define VTL_LAYOUT_CHECK_(name, condition) typedef char vtl_layout_check_##name[(condition) ? 1 : -1]
#endif
#if UINTPTR_MAX > 0xFFFFFFFFu
VTL_LAYOUT_CHECK_(vtlPropertyValue, sizeof(vtlPropertyValue) == 8);
VTL_LAYOUT_CHECK_(vtlProperty,
                  sizeof(vtlProperty) == 112 && offsetof(vtlProperty, type) == 4 && offsetof(vtlProperty, flags) == 8 &&
                      offsetof(vtlProperty, value) == 16 && offsetof(vtlProperty, frame_end_value) == 24 &&
                      offsetof(vtlProperty, previous_value) == 32 &&
                      offsetof(vtlProperty, previous_value_frame) == 40 && offsetof(vtlProperty, name) == 48 &&
                      offsetof(vtlProperty, description) == 56 && offsetof(vtlProperty, default_value) == 64 &&
                      offsetof(vtlProperty, parent) == 72 && offsetof(vtlProperty, first_child) == 80 &&
                      offsetof(vtlProperty, last_child) == 88 && offsetof(vtlProperty, next_sibling) == 96 &&
                      offsetof(vtlProperty, name_hash) == 104 && offsetof(vtlProperty, path_hash) == 108);
VTL_LAYOUT_CHECK_(
    vtlSettings,
    sizeof(vtlSettings) == 120 && offsetof(vtlSettings, reuse_address) == 4 &&
        offsetof(vtlSettings, localhost_only) == 8 && offsetof(vtlSettings, enable_thread_sampler) == 12 &&
        offsetof(vtlSettings, update_sleep_ms) == 16 && offsetof(vtlSettings, message_queue_size) == 20 &&
        offsetof(vtlSettings, max_messages_per_update) == 24 && offsetof(vtlSettings, alloc_fn) == 32 &&
        offsetof(vtlSettings, realloc_fn) == 40 && offsetof(vtlSettings, free_fn) == 48 &&
        offsetof(vtlSettings, alloc_context) == 56 && offsetof(vtlSettings, console_input_handler) == 64 &&
        offsetof(vtlSettings, sample_tree_handler) == 72 && offsetof(vtlSettings, sample_tree_context) == 80 &&
        offsetof(vtlSettings, snapshot_handler) == 88 && offsetof(vtlSettings, snapshot_context) == 96 &&
        offsetof(vtlSettings, console_input_context) == 104 && offsetof(vtlSettings, log_directory) == 112);
#endif

/* ------------------------------------------------------------------------
 * Samples
 * ------------------------------------------------------------------------ */

typedef uint32_t vtlSampleType;
#define VTL_SAMPLE_TYPE_CPU    0u
#define VTL_SAMPLE_TYPE_CUDA   1u
#define VTL_SAMPLE_TYPE_D3D11  2u
#define VTL_SAMPLE_TYPE_D3D12  3u
#define VTL_SAMPLE_TYPE_OPENGL 4u
#define VTL_SAMPLE_TYPE_METAL  5u
#define VTL_SAMPLE_TYPE_VULKAN 6u
#define VTL_SAMPLE_TYPE_COUNT  7u

#define VTL_SAMPLE_FLAG_NONE            0u
#define VTL_SAMPLE_FLAG_MERGE_REPEATS   1u /* reuse a same-named child of the current sample */
#define VTL_SAMPLE_FLAG_MERGE_RECURSION 2u /* count direct recursion instead of nesting */
#define VTL_SAMPLE_FLAG_TOP_LEVEL       4u /* the caller states no sample is open */
#define VTL_SAMPLE_FLAG_SEND_ON_CLOSE   8u /* publish a copy of the whole tree when this closes */

/* Iterators live on the caller's stack. */
typedef struct vtlSampleIterator {
    vtlSample* sample;  /* the sample stood on; null before the first and after the last step */
    vtlSample* initial; /* first child to visit, until the first step */
} vtlSampleIterator;

typedef struct vtlPropertyIterator {
    vtlProperty* property;
    vtlProperty* initial;
} vtlPropertyIterator;

/* ------------------------------------------------------------------------
 * Exported functions
 * ------------------------------------------------------------------------ */

/* Instance and settings. While the instance this library created exists, a second creation returns
   VTL_ERROR_INSTANCE_EXISTS and changes nothing, and destruction ignores any pointer but that instance. */
VTL_API vtlSettings* _vtl_Settings(void);                      /* the settings record, defaults applied on first use */
VTL_API vtlError _vtl_CreateGlobalInstance(Vantrel** vantrel); /* create the instance and start its worker */
VTL_API void _vtl_DestroyGlobalInstance(Vantrel* vantrel);     /* stop the worker and release everything */
VTL_API void _vtl_SetGlobalInstance(Vantrel* vantrel);         /* use an instance created elsewhere (or none) */
VTL_API Vantrel* _vtl_GetGlobalInstance(void);                 /* the global instance, or null */
VTL_API const char* vtl_GetLastErrorMessage(void);             /* this thread's last socket failure text */

/* Message queue (consumer side) and log-file helpers */
VTL_API vtlMessage* vtlMessageQueue_PeekNextMessage(vtlMessageQueue* queue); /* oldest committed message, or null */
VTL_API vtlBool vtlWriteFile(FILE* file, const void* data, uint32_t size);   /* write one item to a stdio stream */
VTL_API void vtlCloseFile(FILE* file);                                       /* close a stdio stream; null ignored */

/* Bounded strings */
VTL_API uint32_t strcpy_s_safe_c(char* dest, uint32_t dest_size,
                                 const char* src); /* bounded copy, VTL_STR_ERROR_* status */
VTL_API wchar_t* MakeWideString(const char* text); /* new wide copy through alloc_fn, or null */

/* CPU samples. A signal handler may sample: between two sample calls of the
   thread it interrupts, its samples are recorded normally, inside the
   sample the thread had open; a handler that interrupts one of those calls
   in the middle has its own calls refused (counted, and reported in the log
   as "<thread>: N sample calls refused: a signal handler interrupted one"),
   and the thread's samples are not disturbed. The thread's first call,
   which registers it, must not be made in a handler. */
VTL_API void _vtl_BeginCPUSample(const char* name, uint32_t flags,
                                 uint32_t* cached_hash);  /* open a sample on this thread */
VTL_API void _vtl_EndCPUSample(void);                     /* close this thread's innermost open sample */
VTL_API vtlError _vtl_MarkFrame(void);                    /* VTL_ERROR_NO_INSTANCE without an instance */
VTL_API void _vtl_SetCurrentThreadName(const char* name); /* rename the calling thread for the viewer */
VTL_API uint32_t _vtl_HashString32(const void* data, int32_t length, uint32_t seed); /* MurmurHash3 x86 32-bit */

/* Sample inspection, valid inside the sample-tree handler */
VTL_API const char* _vtl_SampleTreeGetThreadName(vtlSampleTreeMessage* tree);
VTL_API vtlSample* _vtl_SampleTreeGetRootSample(vtlSampleTreeMessage* tree);
VTL_API void _vtl_IterateChildren(vtlSampleIterator* iterator,
                                  vtlSample* sample);          /* prepare to visit sample's children */
VTL_API vtlBool _vtl_IterateNext(vtlSampleIterator* iterator); /* step; VTL_TRUE while on a sample */
VTL_API const char* _vtl_SampleGetName(vtlSample* sample);     /* name from the string table, or "null" */
VTL_API uint32_t _vtl_SampleGetNameHash(vtlSample* sample);
VTL_API uint32_t _vtl_SampleGetCallCount(vtlSample* sample);
VTL_API uint64_t _vtl_SampleGetStart(vtlSample* sample);    /* microseconds since instance creation */
VTL_API uint64_t _vtl_SampleGetTime(vtlSample* sample);     /* total microseconds */
VTL_API uint64_t _vtl_SampleGetSelfTime(vtlSample* sample); /* total minus children, floored at 0 */
VTL_API vtlSampleType _vtl_SampleGetType(vtlSample* sample);
VTL_API void _vtl_SampleGetColour(vtlSample* sample, uint8_t* r, uint8_t* g, uint8_t* b);

/* Log text */
VTL_API void _vtl_LogText(const char* text); /* queue text as log lines; never blocks */

/* Properties */
VTL_API void _vtl_PropertySetValue(vtlProperty* property); /* call after storing a new value */
VTL_API void _vtl_PropertyAddValue(vtlProperty* property); /* call after adding to the value */
VTL_API vtlError _vtl_PropertySnapshotAll(void);           /* queue every value for the viewer */
VTL_API void _vtl_PropertyFrameResetAll(void);             /* close the property frame */

/* Property inspection, safe inside the snapshot handler */
VTL_API void _vtl_PropertyIterateChildren(vtlPropertyIterator* iterator, vtlProperty* property);
VTL_API vtlBool _vtl_PropertyIterateNext(vtlPropertyIterator* iterator);
VTL_API const char* _vtl_PropertyGetName(vtlProperty* property);
VTL_API const char* _vtl_PropertyGetDescription(vtlProperty* property);
VTL_API uint32_t _vtl_PropertyGetNameHash(vtlProperty* property);
VTL_API uint32_t _vtl_PropertyGetType(vtlProperty* property);
VTL_API vtlPropertyValue _vtl_PropertyGetValue(vtlProperty* property);

/* ------------------------------------------------------------------------
 * Application macros (vanish with VTL_ENABLED 0)
 * ------------------------------------------------------------------------ */

/* -- sample macros -- */

/*
 * VTL_BEGIN_CPU_SAMPLE(Name, flags) opens the sample "Name" on the calling
 * thread; VTL_END_CPU_SAMPLE() closes the innermost one. Name is a plain
 * identifier: each call site keeps its name's hash in its own static cell,
 * vtl_sample_hash_Name, so the name is hashed and registered only once.
 * VTL_BEGIN_CPU_SAMPLE_NAMED(text, flags) takes a string literal instead, for
 * names that are not identifiers (its cell keeps the first name it sees, so
 * the text must not vary).
 *
 * In C++, VTL_SCOPED_CPU_SAMPLE(Name, flags) and
 * VTL_SCOPED_CPU_SAMPLE_NAMED(text, flags) open a sample that closes at the
 * end of the enclosing block, and VTL_CPU_SAMPLE(Name) and
 * VTL_CPU_SAMPLE_NAMED(text) are the same without flags
 * (VTL_SAMPLE_FLAG_NONE). One scoped sample per line.
 */
#define VTL_CONCAT_INNER_(a, b) a##b
#define VTL_CONCAT_(a, b)       VTL_CONCAT_INNER_(a, b)

/* The macros' conversion of an argument to the type the library takes: a C
   cast in C; in C++ a static_cast inside a function template, so that
   -Wold-style-cast has no C cast to see and -Wuseless-cast no cast of a
   value to its own type (the template's instantiation is not reported). */
#ifdef __cplusplus
template <typename T, typename U> constexpr T vtlConvert_(U value) { return static_cast<T>(value); }
#define VTL_CONVERT_(type, ...) vtlConvert_<type>(__VA_ARGS__)
#else
#define VTL_CONVERT_(type, ...) ((type)(__VA_ARGS__))
#endif

#if VTL_ENABLED

#define VTL_BEGIN_CPU_SAMPLE(name, flags)                                                                              \
    do {                                                                                                               \
        static uint32_t vtl_sample_hash_##name = 0;                                                                    \
        _vtl_BeginCPUSample(#name, VTL_CONVERT_(uint32_t, flags), &vtl_sample_hash_##name);                            \
    } while (0)

#define VTL_BEGIN_CPU_SAMPLE_NAMED(text, flags)                                                                        \
    do {                                                                                                               \
        static uint32_t vtl_sample_hash_named = 0;                                                                     \
        _vtl_BeginCPUSample((text), VTL_CONVERT_(uint32_t, flags), &vtl_sample_hash_named);                            \
    } while (0)

#define VTL_END_CPU_SAMPLE() _vtl_EndCPUSample()

#ifdef __cplusplus
/* Closes the sample its macro opened when the block ends. */
struct vtlScopedCPUSample {
    vtlScopedCPUSample(const char* name, uint32_t flags, uint32_t* cached_hash)
    {
        _vtl_BeginCPUSample(name, flags, cached_hash);
    }
    ~vtlScopedCPUSample() { _vtl_EndCPUSample(); }
    vtlScopedCPUSample(const vtlScopedCPUSample&) = delete;
    vtlScopedCPUSample& operator=(const vtlScopedCPUSample&) = delete;
};
#define VTL_SCOPED_CPU_SAMPLE(name, flags)                                                                             \
    static uint32_t vtl_sample_hash_##name = 0;                                                                        \
    vtlScopedCPUSample vtl_scoped_sample_##name(#name, VTL_CONVERT_(uint32_t, flags), &vtl_sample_hash_##name)
#define VTL_SCOPED_CPU_SAMPLE_NAMED(text, flags)                                                                       \
    static uint32_t VTL_CONCAT_(vtl_sample_hash_named_, __LINE__) = 0;                                                 \
    vtlScopedCPUSample VTL_CONCAT_(vtl_scoped_sample_, __LINE__)((text), VTL_CONVERT_(uint32_t, flags),                \
                                                                 &VTL_CONCAT_(vtl_sample_hash_named_, __LINE__))
#define VTL_CPU_SAMPLE(name)       VTL_SCOPED_CPU_SAMPLE(name, VTL_SAMPLE_FLAG_NONE)
#define VTL_CPU_SAMPLE_NAMED(text) VTL_SCOPED_CPU_SAMPLE_NAMED(text, VTL_SAMPLE_FLAG_NONE)
#endif

#else /* VTL_ENABLED */

#define VTL_BEGIN_CPU_SAMPLE(name, flags)                                                                              \
    do {                                                                                                               \
    } while (0)
#define VTL_BEGIN_CPU_SAMPLE_NAMED(text, flags)                                                                        \
    do {                                                                                                               \
    } while (0)
#define VTL_END_CPU_SAMPLE()                                                                                           \
    do {                                                                                                               \
    } while (0)
#ifdef __cplusplus
#define VTL_SCOPED_CPU_SAMPLE(name, flags)                                                                             \
    do {                                                                                                               \
    } while (0)
#define VTL_SCOPED_CPU_SAMPLE_NAMED(text, flags)                                                                       \
    do {                                                                                                               \
    } while (0)
#define VTL_CPU_SAMPLE(name)                                                                                           \
    do {                                                                                                               \
    } while (0)
#define VTL_CPU_SAMPLE_NAMED(text)                                                                                     \
    do {                                                                                                               \
    } while (0)
#endif

#endif /* VTL_ENABLED */

/* -- property macros -- */

/*
 * Define a property once, as a static record (at file or function scope),
 * then change its value with one statement that also calls
 * _vtl_PropertySetValue or _vtl_PropertyAddValue, which links the record
 * into the instance's tree on first use:
 *
 *   VTL_DEFINE_PROPERTY_GROUP(render, "Render", NULL, "Renderer statistics");
 *   VTL_DEFINE_PROPERTY_U32(draw_calls, "Draw calls", 0, VTL_PROPERTY_FLAG_FRAME_RESET, &render, "Per frame");
 *   VTL_PROPERTY_ADD_U32(draw_calls, 1);
 *
 * parent is the address of a property defined before (normally a group), or
 * NULL for the root. The default is also the value the record starts with.
 * Values are stored with relaxed atomic operations, so a snapshot on another
 * thread always reads a whole value and concurrent adds of integers are not
 * lost. The definitions are constant initializers in C99 and later and in
 * C++11 and later. A value in SET or ADD may contain commas, as in
 * VTL_PROPERTY_SET_F64(ms, std::chrono::duration<double, std::milli>(d).count()).
 *
 * With VTL_ENABLED 0 every one of these compiles to nothing and its arguments
 * are not evaluated: reach the records only through these macros.
 */
#if VTL_ENABLED

#ifdef __cplusplus
/* C++ before C++20 has no designated initializers, and a union is filled
   through its first member only: each cell starts as the bit pattern of its
   value in U64, 32-bit values in the low half, as the library reads them on
   the little-endian machines it runs on. Constant expressions throughout, so
   a record is in place before any code runs. */
#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "32-bit property values live in the low half of the cell");
#endif
constexpr uint64_t vtlPropertyBits_Bool(vtlBool value) { return value; }
constexpr uint64_t vtlPropertyBits_S32(int32_t value) { return static_cast<uint32_t>(value); }
constexpr uint64_t vtlPropertyBits_U32(uint32_t value) { return value; }
constexpr uint64_t vtlPropertyBits_F32(float value) { return __builtin_bit_cast(uint32_t, value); }
constexpr uint64_t vtlPropertyBits_S64(int64_t value) { return static_cast<uint64_t>(value); }
constexpr uint64_t vtlPropertyBits_U64(uint64_t value) { return value; }
constexpr uint64_t vtlPropertyBits_F64(double value) { return __builtin_bit_cast(uint64_t, value); }
#define VTL_PROPERTY_CELL_(member, c_type, value)                                                                      \
    {                                                                                                                  \
        vtlPropertyBits_##member(VTL_CONVERT_(c_type, value))                                                          \
    }
#define VTL_PROPERTY_RECORD_(var, type_code, member, c_type, name_, default_, flags_, parent_, description_)           \
    static vtlProperty var = {VTL_FALSE,                                                                               \
                              (type_code),                                                                             \
                              VTL_CONVERT_(uint32_t, flags_),                                                          \
                              VTL_PROPERTY_CELL_(member, c_type, default_),                                            \
                              VTL_PROPERTY_CELL_(member, c_type, default_),                                            \
                              VTL_PROPERTY_CELL_(member, c_type, default_),                                            \
                              0,                                                                                       \
                              (name_),                                                                                 \
                              (description_),                                                                          \
                              VTL_PROPERTY_CELL_(member, c_type, default_),                                            \
                              (parent_),                                                                               \
                              NULL,                                                                                    \
                              NULL,                                                                                    \
                              NULL,                                                                                    \
                              0,                                                                                       \
                              0}
#else
#define VTL_PROPERTY_RECORD_(var, type_code, member, c_type, name_, default_, flags_, parent_, description_)           \
    static vtlProperty var = {.registered = VTL_FALSE,                                                                 \
                              .type = (type_code),                                                                     \
                              .flags = VTL_CONVERT_(uint32_t, flags_),                                                 \
                              .value = {.member = VTL_CONVERT_(c_type, default_)},                                     \
                              .frame_end_value = {.member = VTL_CONVERT_(c_type, default_)},                           \
                              .previous_value = {.member = VTL_CONVERT_(c_type, default_)},                            \
                              .previous_value_frame = 0,                                                               \
                              .name = (name_),                                                                         \
                              .description = (description_),                                                           \
                              .default_value = {.member = VTL_CONVERT_(c_type, default_)},                             \
                              .parent = (parent_),                                                                     \
                              .first_child = NULL,                                                                     \
                              .last_child = NULL,                                                                      \
                              .next_sibling = NULL,                                                                    \
                              .name_hash = 0,                                                                          \
                              .path_hash = 0}
#endif

#define VTL_DEFINE_PROPERTY_GROUP(var, name, parent, description)                                                      \
    VTL_PROPERTY_RECORD_(var, VTL_PROPERTY_GROUP, U64, uint64_t, name, 0, 0, parent, description)
#define VTL_DEFINE_PROPERTY_BOOL(var, name, default_value, flags, parent, description)                                 \
    VTL_PROPERTY_RECORD_(var, VTL_PROPERTY_BOOL, Bool, vtlBool, name, (default_value) ? VTL_TRUE : VTL_FALSE, flags,   \
                         parent, description)
#define VTL_DEFINE_PROPERTY_S32(var, name, default_value, flags, parent, description)                                  \
    VTL_PROPERTY_RECORD_(var, VTL_PROPERTY_S32, S32, int32_t, name, default_value, flags, parent, description)
#define VTL_DEFINE_PROPERTY_U32(var, name, default_value, flags, parent, description)                                  \
    VTL_PROPERTY_RECORD_(var, VTL_PROPERTY_U32, U32, uint32_t, name, default_value, flags, parent, description)
#define VTL_DEFINE_PROPERTY_F32(var, name, default_value, flags, parent, description)                                  \
    VTL_PROPERTY_RECORD_(var, VTL_PROPERTY_F32, F32, float, name, default_value, flags, parent, description)
#define VTL_DEFINE_PROPERTY_S64(var, name, default_value, flags, parent, description)                                  \
    VTL_PROPERTY_RECORD_(var, VTL_PROPERTY_S64, S64, int64_t, name, default_value, flags, parent, description)
#define VTL_DEFINE_PROPERTY_U64(var, name, default_value, flags, parent, description)                                  \
    VTL_PROPERTY_RECORD_(var, VTL_PROPERTY_U64, U64, uint64_t, name, default_value, flags, parent, description)
#define VTL_DEFINE_PROPERTY_F64(var, name, default_value, flags, parent, description)                                  \
    VTL_PROPERTY_RECORD_(var, VTL_PROPERTY_F64, F64, double, name, default_value, flags, parent, description)

/* Relaxed atomic operations on a cell: GCC's and clang's builtins, or for
   Microsoft's compiler, which has neither, its interlocked intrinsics
   (stronger than relaxed, and as atomic). */
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#include <string.h>
static __inline void vtlAtomicStore32_(void* cell, const void* value)
{
    long bits;
    memcpy(&bits, value, 4);
    _InterlockedExchange((volatile long*)cell, bits);
}
static __inline void vtlAtomicStore64_(void* cell, const void* value)
{
    __int64 bits;
    memcpy(&bits, value, 8);
    _InterlockedExchange64((volatile __int64*)cell, bits);
}
static __inline void vtlAtomicAdd32_(void* cell, uint32_t delta)
{
    _InterlockedExchangeAdd((volatile long*)cell, (long)delta);
}
static __inline void vtlAtomicAdd64_(void* cell, uint64_t delta)
{
    _InterlockedExchangeAdd64((volatile __int64*)cell, (__int64)delta);
}
static __inline void vtlAtomicAddF32_(float* cell, float delta)
{
    long expected, desired;
    float sum;
    do {
        expected = *(volatile long*)cell;
        memcpy(&sum, &expected, 4);
        sum += delta;
        memcpy(&desired, &sum, 4);
    } while (_InterlockedCompareExchange((volatile long*)cell, desired, expected) != expected);
}
static __inline void vtlAtomicAddF64_(double* cell, double delta)
{
    __int64 expected, desired;
    double sum;
    do {
        expected = *(volatile __int64*)cell;
        memcpy(&sum, &expected, 8);
        sum += delta;
        memcpy(&desired, &sum, 8);
    } while (_InterlockedCompareExchange64((volatile __int64*)cell, desired, expected) != expected);
}
#define VTL_ATOMIC_STORE_(bits, cell, value)             vtlAtomicStore##bits##_((cell), &(value))
#define VTL_ATOMIC_ADD_(bits, cell, delta)               vtlAtomicAdd##bits##_((cell), (delta))
#define VTL_ATOMIC_FLOAT_ADD_(bits, c_type, cell, delta) vtlAtomicAddF##bits##_((cell), (delta))
#else
#define VTL_ATOMIC_STORE_(bits, cell, value) __atomic_store((cell), &(value), __ATOMIC_RELAXED)
#define VTL_ATOMIC_ADD_(bits, cell, delta)   __atomic_fetch_add((cell), (delta), __ATOMIC_RELAXED) /* wraps */
#define VTL_ATOMIC_FLOAT_ADD_(bits, c_type, cell, delta)                                                               \
    do {                                                                                                               \
        c_type vtl_expected_, vtl_desired_;                                                                            \
        __atomic_load((cell), &vtl_expected_, __ATOMIC_RELAXED);                                                       \
        do {                                                                                                           \
            vtl_desired_ = vtl_expected_ + (delta);                                                                    \
        } while (                                                                                                      \
            !__atomic_compare_exchange((cell), &vtl_expected_, &vtl_desired_, 1, __ATOMIC_RELAXED, __ATOMIC_RELAXED)); \
    } while (0)
#endif

/* The helpers behind the statements: one store (or atomic add), then the exported call. */
#define VTL_PROPERTY_HELPERS_(suffix, member, c_type, bits)                                                            \
    static inline void vtlPropertySet##suffix##_(vtlProperty* property, c_type value)                                  \
    {                                                                                                                  \
        VTL_ATOMIC_STORE_(bits, &property->value.member, value);                                                       \
        _vtl_PropertySetValue(property);                                                                               \
    }
#define VTL_PROPERTY_INTEGER_ADD_(suffix, member, c_type, bits)                                                        \
    static inline void vtlPropertyAdd##suffix##_(vtlProperty* property, c_type delta)                                  \
    {                                                                                                                  \
        VTL_ATOMIC_ADD_(bits, &property->value.member, delta); /* wraps, never undefined */                            \
        _vtl_PropertyAddValue(property);                                                                               \
    }
#define VTL_PROPERTY_FLOAT_ADD_(suffix, member, c_type, bits)                                                          \
    static inline void vtlPropertyAdd##suffix##_(vtlProperty* property, c_type delta)                                  \
    {                                                                                                                  \
        VTL_ATOMIC_FLOAT_ADD_(bits, c_type, &property->value.member, delta);                                           \
        _vtl_PropertyAddValue(property);                                                                               \
    }

VTL_PROPERTY_HELPERS_(Bool, Bool, vtlBool, 32)
VTL_PROPERTY_HELPERS_(S32, S32, int32_t, 32)
VTL_PROPERTY_HELPERS_(U32, U32, uint32_t, 32)
VTL_PROPERTY_HELPERS_(F32, F32, float, 32)
VTL_PROPERTY_HELPERS_(S64, S64, int64_t, 64)
VTL_PROPERTY_HELPERS_(U64, U64, uint64_t, 64)
VTL_PROPERTY_HELPERS_(F64, F64, double, 64)
VTL_PROPERTY_INTEGER_ADD_(S32, S32, int32_t, 32)
VTL_PROPERTY_INTEGER_ADD_(U32, U32, uint32_t, 32)
VTL_PROPERTY_INTEGER_ADD_(S64, S64, int64_t, 64)
VTL_PROPERTY_INTEGER_ADD_(U64, U64, uint64_t, 64)
VTL_PROPERTY_FLOAT_ADD_(F32, F32, float, 32)
VTL_PROPERTY_FLOAT_ADD_(F64, F64, double, 64)

#define VTL_PROPERTY_SET_BOOL(var, ...) vtlPropertySetBool_(&(var), (__VA_ARGS__) ? VTL_TRUE : VTL_FALSE)
#define VTL_PROPERTY_SET_S32(var, ...)  vtlPropertySetS32_(&(var), VTL_CONVERT_(int32_t, __VA_ARGS__))
#define VTL_PROPERTY_SET_U32(var, ...)  vtlPropertySetU32_(&(var), VTL_CONVERT_(uint32_t, __VA_ARGS__))
#define VTL_PROPERTY_SET_F32(var, ...)  vtlPropertySetF32_(&(var), VTL_CONVERT_(float, __VA_ARGS__))
#define VTL_PROPERTY_SET_S64(var, ...)  vtlPropertySetS64_(&(var), VTL_CONVERT_(int64_t, __VA_ARGS__))
#define VTL_PROPERTY_SET_U64(var, ...)  vtlPropertySetU64_(&(var), VTL_CONVERT_(uint64_t, __VA_ARGS__))
#define VTL_PROPERTY_SET_F64(var, ...)  vtlPropertySetF64_(&(var), VTL_CONVERT_(double, __VA_ARGS__))
#define VTL_PROPERTY_ADD_S32(var, ...)  vtlPropertyAddS32_(&(var), VTL_CONVERT_(int32_t, __VA_ARGS__))
#define VTL_PROPERTY_ADD_U32(var, ...)  vtlPropertyAddU32_(&(var), VTL_CONVERT_(uint32_t, __VA_ARGS__))
#define VTL_PROPERTY_ADD_F32(var, ...)  vtlPropertyAddF32_(&(var), VTL_CONVERT_(float, __VA_ARGS__))
#define VTL_PROPERTY_ADD_S64(var, ...)  vtlPropertyAddS64_(&(var), VTL_CONVERT_(int64_t, __VA_ARGS__))
#define VTL_PROPERTY_ADD_U64(var, ...)  vtlPropertyAddU64_(&(var), VTL_CONVERT_(uint64_t, __VA_ARGS__))
#define VTL_PROPERTY_ADD_F64(var, ...)  vtlPropertyAddF64_(&(var), VTL_CONVERT_(double, __VA_ARGS__))

#else /* !VTL_ENABLED */

/* An empty declaration that takes the caller's semicolon anywhere a definition may stand; in C++ an
   assertion, since a struct declared again in a function would shadow the file's (-Wshadow). */
#ifdef __cplusplus
#define VTL_PROPERTY_NOTHING_ static_assert(true, "property compiled away")
#else
#define VTL_PROPERTY_NOTHING_ struct vtlPropertyDisabled_
#endif
#define VTL_DEFINE_PROPERTY_GROUP(...) VTL_PROPERTY_NOTHING_
#define VTL_DEFINE_PROPERTY_BOOL(...)  VTL_PROPERTY_NOTHING_
#define VTL_DEFINE_PROPERTY_S32(...)   VTL_PROPERTY_NOTHING_
#define VTL_DEFINE_PROPERTY_U32(...)   VTL_PROPERTY_NOTHING_
#define VTL_DEFINE_PROPERTY_F32(...)   VTL_PROPERTY_NOTHING_
#define VTL_DEFINE_PROPERTY_S64(...)   VTL_PROPERTY_NOTHING_
#define VTL_DEFINE_PROPERTY_U64(...)   VTL_PROPERTY_NOTHING_
#define VTL_DEFINE_PROPERTY_F64(...)   VTL_PROPERTY_NOTHING_
#define VTL_PROPERTY_SET_BOOL(...)     ((void)0)
#define VTL_PROPERTY_SET_S32(...)      ((void)0)
#define VTL_PROPERTY_SET_U32(...)      ((void)0)
#define VTL_PROPERTY_SET_F32(...)      ((void)0)
#define VTL_PROPERTY_SET_S64(...)      ((void)0)
#define VTL_PROPERTY_SET_U64(...)      ((void)0)
#define VTL_PROPERTY_SET_F64(...)      ((void)0)
#define VTL_PROPERTY_ADD_S32(...)      ((void)0)
#define VTL_PROPERTY_ADD_U32(...)      ((void)0)
#define VTL_PROPERTY_ADD_F32(...)      ((void)0)
#define VTL_PROPERTY_ADD_S64(...)      ((void)0)
#define VTL_PROPERTY_ADD_U64(...)      ((void)0)
#define VTL_PROPERTY_ADD_F64(...)      ((void)0)

#endif /* VTL_ENABLED */

#endif /* VANTREL_CORE_VANTREL_H */
