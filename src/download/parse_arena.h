#pragma once

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <ctime>

// What one page's parse may cost before the page is given up on.
struct ParseLimits
{
    // The heap the parser's blocks take, as malloc counts them.
    size_t maxBytes = size_t(120) << 20;
    // CPU time of the parsing thread.
    std::chrono::milliseconds maxCpu {5000};
    // The parse ends at once when another thread moves *generation on
    // from this parse's own.
    const std::atomic<std::uint64_t> *generation = nullptr;
    std::uint64_t ownGeneration = 0;
};

// The memory of one gumbo parse: every block is kept in a list, so the
// whole tree goes in one sweep (gumbo's own destroy recurses, as deep as a
// page nests), and every allocation checks the limits. The first blocks
// are cut from one chunk and never freed alone, so a small page costs the
// heap one allocation, not hundreds. When one is hit the
// allocator never returns: it jumps back to where the parse began, and the
// arena frees everything the parse had made.
class ParseArena
{
public:
    enum class Refusal { None, TooLarge, TooSlow, Cancelled };

    explicit ParseArena(const ParseLimits &limits);
    ~ParseArena();
    ParseArena(const ParseArena &) = delete;
    ParseArena &operator=(const ParseArena &) = delete;

    // For GumboOptions: allocator, deallocator, userdata = this.
    static void *allocate(void *arena, size_t size);
    static void deallocate(void *arena, void *block);

    // Runs parse, a C function that allocates only through this arena;
    // false, with refusal() set, when a limit ended it.
    template<typename Parse>
    bool run(Parse parse);
    Refusal refusal() const { return m_refusal; }
    size_t bytesInUse() const { return m_used; }
    void releaseAll();

private:
    struct alignas(std::max_align_t) Block
    {
        Block *prev;
        Block *next;
        size_t size; // of the whole block, as the heap gave it
    };

    [[noreturn]] void refuse(Refusal why);
    bool overTime();
    // A block of size from the chunk, or nullptr when it has no room.
    void *fromChunk(size_t size);
    bool inChunk(const void *pointer) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(pointer);
        const auto start = reinterpret_cast<std::uintptr_t>(m_chunk);
        return m_chunk && at >= start && at < start + ChunkBytes;
    }

    static constexpr size_t ChunkBytes = 32 << 10;
    char *m_chunk = nullptr;
    size_t m_chunkUsed = 0;

    ParseLimits m_limits;
    Block m_head; // sentinel of the list of live blocks
    size_t m_used = 0;
    unsigned m_sinceClock = 0;
    timespec m_cpuStart {};
    Refusal m_refusal = Refusal::None;
    std::jmp_buf m_escape;
    bool m_running = false;
};

template<typename Parse>
bool ParseArena::run(Parse parse)
{
    m_refusal = Refusal::None;
    m_running = true;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &m_cpuStart);
    // Nothing with a destructor lives between here and the allocator, so
    // the jump skips only gumbo's C frames.
    if (setjmp(m_escape) != 0) {
        m_running = false;
        releaseAll();
        return false;
    }
    parse();
    m_running = false;
    return true;
}
