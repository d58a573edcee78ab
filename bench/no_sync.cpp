// Preloaded into our program for the "what durability costs" rows: every
// sync returns at once, having done nothing.
extern "C" {
int syncfs(int)
{
    return 0;
}
int fsync(int)
{
    return 0;
}
int fdatasync(int)
{
    return 0;
}
int sync_file_range(int, long, long, unsigned)
{
    return 0;
}
}
