// zlib compression with the zlib or gzip wrapper, and random UUIDs, for scripts.
#include "product_common/lua_zlib_uuid.h"

#include <cstdint>
#include <memory>
#include <sys/random.h>
#include <zlib.h>

#include "platform/c_locale.h"
#include "product_common/lua_calls.h"
#include "product_common/lua_guard.h"

namespace qel {

namespace {

// Ends a deflate or inflate stream on every path, Lua errors included.
struct DeflateStream {
    // The z_stream starts zeroed, so its allocator fields are null and zlib uses its default
    // allocator.
    z_stream stream {};
    // Set only after the init call succeeds, so a stream whose init failed is never ended.
    bool open = false;
    ~DeflateStream()
    {
        if (open)
            deflateEnd(&stream);
    }
};

// The inflate counterpart of DeflateStream, with the same rule for open.
struct InflateStream {
    z_stream stream {};
    bool open = false;
    ~InflateStream()
    {
        if (open)
            inflateEnd(&stream);
    }
};

int zlibCompress(lua_State* L)
{
    size_t length = 0;
    const char* data = luaL_checklstring(L, 1, &length);
    // Any truthy second argument selects the gzip wrapper. An absent or nil argument gives the
    // zlib wrapper.
    const bool gzip = lua_toboolean(L, 2) != 0;
    // An empty input answers an empty string rather than a compressed empty stream. Decompress
    // does the same, so an empty round trip holds.
    if (length == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    DeflateStream deflater;
    // Level 9 is the strongest compression. Window bits 15 give the zlib wrapper and 31 (15 + 16)
    // the gzip one, each with the largest window. 8 is zlib's default memory level.
    int code = deflateInit2(&deflater.stream, 9, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK)
        return luaL_error(L, "zlib initialization error %d", code);
    deflater.open = true;
    // deflateBound is the worst-case output size for this input under these settings, so one
    // Z_FINISH call must end the stream. Any answer other than Z_STREAM_END is reported as an
    // error.
    const uLong bound = deflateBound(&deflater.stream, static_cast<uLong>(length));
    std::unique_ptr<Bytef[]> output(new Bytef[bound]);
    deflater.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    deflater.stream.avail_in = static_cast<uInt>(length);
    deflater.stream.next_out = output.get();
    deflater.stream.avail_out = static_cast<uInt>(bound);
    code = deflate(&deflater.stream, Z_FINISH);
    if (code != Z_STREAM_END)
        return luaL_error(L, "zlib deflate error %d", code);
    // total_out is the number of bytes actually written, which can be well below bound.
    lua_pushlstring(L, reinterpret_cast<const char*>(output.get()), deflater.stream.total_out);
    return 1;
}

int zlibDecompress(lua_State* L)
{
    size_t length = 0;
    const char* data = luaL_checklstring(L, 1, &length);
    if (length == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    InflateStream inflater;
    // 47 is 15 + 32: the largest window with automatic detection of a zlib or gzip header, so both
    // forms from zlibCompress are accepted.
    int code = inflateInit2(&inflater.stream, 47);
    if (code != Z_OK)
        return luaL_error(L, "zlib initialization error %d", code);
    inflater.open = true;
    inflater.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    inflater.stream.avail_in = static_cast<uInt>(length);
    constexpr uInt kPiece = 65536;
    std::unique_ptr<Bytef[]> piece(new Bytef[kPiece]);
    const int base = lua_gettop(L);
    do {
        inflater.stream.next_out = piece.get();
        inflater.stream.avail_out = kPiece;
        code = inflate(&inflater.stream, Z_NO_FLUSH);
        // A truncated or corrupt input ends here. Inflate reports a data error, or a buffer error
        // once it can make no more progress.
        if (code != Z_OK && code != Z_STREAM_END)
            return luaL_error(L, "zlib inflate error %d", code);
        lua_pushlstring(L, reinterpret_cast<const char*>(piece.get()), kPiece - inflater.stream.avail_out);
        // Once 19 pieces sit above base they are joined into one, so the stack stays small however
        // long the output. After a join one value remains, and the next join comes after 18 more
        // pieces.
        if (lua_gettop(L) - base >= 19)
            lua_concat(L, lua_gettop(L) - base);
    } while (code != Z_STREAM_END);
    // Joins whatever remains, leaving exactly one string as the result.
    lua_concat(L, lua_gettop(L) - base);
    return 1;
}

// gsub answers the string and a count. Keeping only u makes generateHex answer a single value.
const char* const kUuidLuaMembers =
    "function uuid.generateHex() local u = uuid.generate():gsub('%-', ''); return u; end";

int uuidGenerate(lua_State* L)
{
    const std::string text = generateUuidText();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

} // namespace

std::string generateUuidText()
{
    uint8_t bytes[16] {};
    size_t filled = 0;
    // getrandom may return fewer bytes than asked, or fail. The loop keeps asking until all 16
    // bytes are filled.
    while (filled < sizeof bytes) {
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0)
            filled += static_cast<size_t>(n);
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    // 36 characters plus the terminating zero byte.
    char text[37];
    cSnprintf(text, sizeof text,
              "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
              bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
              bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(text, 36);
}

void registerZlibLibrary(lua_State* L)
{
    static const luaL_Reg functions[] = {
        {"compress", luaGuarded<zlibCompress>},
        {"decompress", luaGuarded<zlibDecompress>},
        {nullptr, nullptr},
    };
    luaL_register(L, "zlib", functions);
    // luaL_register leaves the library table on the stack.
    lua_pop(L, 1);
}

void registerUuidLibrary(lua_State* L)
{
    static const luaL_Reg functions[] = {{"generate", luaGuarded<uuidGenerate>}, {nullptr, nullptr}};
    luaL_register(L, "uuid", functions);
    lua_pop(L, 1);
    // Must run after registration, because the script adds generateHex to the uuid table created
    // above.
    runLuaString(L, kUuidLuaMembers, 0);
}

} // namespace qel
