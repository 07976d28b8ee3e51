/*
 * Reduces a picture to palette indices and puts together the pixel bytes of a picture record.
 * EncodePicture drives it: it makes the smaller levels, sends indexed types through
 * QuantizeToPalette and then MapToPalette, and hands each level to EncodePixels. QuantizeToPalette
 * tries the cheap exact routes first and reaches the libimagequant step only when the picture has
 * more distinct colours than the capacity. Colours are matched by a packed key of red, green, blue
 * and alpha. Nothing is kept between calls; the lookup maps live inside one function run.
 */
#include "ssh/Quantize.h"

#include "ssh/PixelFormats.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#if MORVANE_HAVE_IMAGEQUANT
#include <libimagequant.h>
#endif

namespace morvane {

namespace {

// Red goes in the low byte, so {1, 2, 3, 255} gives 0xFF030201. Alpha is part of the key: two
// fully transparent pixels with different red, green or blue count as two colours and can take two
// palette entries.
std::uint32_t Key(Rgba c) {
    return std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16 |
           std::uint32_t{c.a} << 24;
}

Rgba ColourAt(const std::uint8_t* p) {
    return {p[0], p[1], p[2], p[3]};
}

// Index of the nearest colour of the palette; the first on a tie.
std::uint8_t Nearest(Rgba c, std::span<const Rgba> palette) {
    // The largest possible distance is 4 * 255 * 255 = 260100, so the first entry already beats
    // this start value and the int sums below cannot overflow. An empty palette would give index
    // 0, which is why MapToPalette refuses one.
    std::uint32_t best = 0xFFFFFFFF;
    std::size_t at = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const int dr = int(c.r) - palette[i].r, dg = int(c.g) - palette[i].g,
                  db = int(c.b) - palette[i].b, da = int(c.a) - palette[i].a;
        const auto d = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db + da * da);
        if (d < best) {
            best = d;
            at = i;
            if (d == 0)
                break;
        }
    }
    return static_cast<std::uint8_t>(at);
}

// Sets up an indexed picture of the same size with one byte per pixel; the caller still has to
// write the indices.
DecodedImage IndexedLike(const DecodedImage& rgba, std::vector<Rgba> palette) {
    DecodedImage out;
    out.width = rgba.width;
    out.height = rgba.height;
    out.indexed = true;
    out.pixels.resize(rgba.pixelCount());
    out.palette = std::move(palette);
    return out;
}

// Indices where every colour is in `palette`; false (and `out` unfinished) at the first that
// is not.
bool MapExactly(const DecodedImage& rgba, const std::vector<Rgba>& palette, DecodedImage& out) {
    std::unordered_map<std::uint32_t, std::uint8_t> index;
    // Runs from the last entry down so that a lower index overwrites a higher one: with the same
    // colour at 3 and 7, 7 is stored first and 3 replaces it.
    for (std::size_t i = palette.size(); i-- > 0;)
        index[Key(palette[i])] = static_cast<std::uint8_t>(i); // the first entry wins
    out = IndexedLike(rgba, palette);
    for (std::size_t i = 0; i < rgba.pixelCount(); ++i) {
        const auto it = index.find(Key(ColourAt(rgba.pixels.data() + 4 * i)));
        // The indices written so far are useless to the caller, which must replace the image
        // before returning it.
        if (it == index.end())
            return false;
        out.pixels[i] = it->second;
    }
    return true;
}

// The distinct colours of a picture in order of first appearance, or nothing once there are
// more than `limit`.
std::vector<Rgba> DistinctColours(const DecodedImage& rgba, std::size_t limit, bool& tooMany) {
    std::vector<Rgba> colours;
    std::unordered_map<std::uint32_t, bool> seen;
    tooMany = false;
    for (std::size_t i = 0; i < rgba.pixelCount(); ++i) {
        const Rgba c = ColourAt(rgba.pixels.data() + 4 * i);
        if (seen.emplace(Key(c), true).second) {
            // Checked before adding, so a limit of 16 lets 16 colours through and the 17th sets
            // the flag. The flag is what tells this empty result from that of a picture without
            // pixels.
            if (colours.size() == limit) {
                tooMany = true;
                return {};
            }
            colours.push_back(c);
        }
    }
    return colours;
}

DecodedImage Quantize(const DecodedImage& rgba, int capacity, const QuantizeSettings& settings) {
#if MORVANE_HAVE_IMAGEQUANT
    // One deleter serves the three library handles. They are declared as attr, image, result, and
    // so are released in the reverse order, each before the one it was made from.
    struct Free {
        void operator()(liq_attr* p) const { liq_attr_destroy(p); }
        void operator()(liq_image* p) const { liq_image_destroy(p); }
        void operator()(liq_result* p) const { liq_result_destroy(p); }
    };
    const std::unique_ptr<liq_attr, Free> attr(liq_attr_create());
    if (!attr)
        throw QuantizeError("the palette quantizer cannot start (out of memory)");
    liq_set_max_colors(attr.get(), capacity);
    liq_set_speed(attr.get(), std::clamp(settings.speed, 1, 10));
    // The quantizer asks as it goes whether to carry on; 0 stops it.
    const auto ask = [](float percent, void* user) -> int {
        return (*static_cast<const std::function<bool(float)>*>(user))(percent) ? 1 : 0;
    };
    // The callback is set only when there is a function to call, as calling an empty std::function
    // throws. The library holds a plain pointer to the caller's settings, which outlive this call;
    // the const_cast only fits its void* parameter, and the callback casts back to const.
    if (settings.progress)
        liq_attr_set_progress_callback(attr.get(), ask,
                                       const_cast<std::function<bool(float)>*>(&settings.progress));
    // The library reads the pixels in place rather than copying them, so rgba must stay unchanged
    // until the image handle is gone. The final 0 selects the default gamma.
    const std::unique_ptr<liq_image, Free> image(
        liq_image_create_rgba(attr.get(), rgba.pixels.data(), rgba.width, rgba.height, 0));
    if (!image)
        throw QuantizeError("the palette quantizer refuses a " + std::to_string(rgba.width) + "x" +
                            std::to_string(rgba.height) + " picture");
    liq_result* raw = nullptr;
    const liq_error err = liq_image_quantize(image.get(), attr.get(), &raw);
    // Takes ownership before the error checks, so that the throws below cannot leak a result.
    const std::unique_ptr<liq_result, Free> result(raw);
    if (err == LIQ_ABORTED)
        throw QuantizeError("stopped while choosing the colours");
    if (err != LIQ_OK || !result)
        throw QuantizeError("the palette quantizer failed (libimagequant error " +
                            std::to_string(static_cast<int>(err)) + ")");
    liq_set_dithering_level(result.get(), std::clamp(settings.dithering, 0.0f, 1.0f));
    if (settings.progress)
        liq_result_set_progress_callback(
            result.get(), ask, const_cast<std::function<bool(float)>*>(&settings.progress));
    DecodedImage out = IndexedLike(rgba, {});
    const liq_error mapped =
        liq_write_remapped_image(result.get(), image.get(), out.pixels.data(), out.pixels.size());
    if (mapped == LIQ_ABORTED)
        throw QuantizeError("stopped while mapping the picture to its colours");
    if (mapped != LIQ_OK)
        throw QuantizeError("the palette quantizer could not map the picture");
    // Read only after the remap, which may still refine the palette; colours fetched earlier might
    // not be those the indices were written for.
    const liq_palette* pal = liq_get_palette(result.get());
    for (unsigned i = 0; i < pal->count; ++i)
        out.palette.push_back(
            {pal->entries[i].r, pal->entries[i].g, pal->entries[i].b, pal->entries[i].a});
    return out;
#else
    (void)rgba;
    (void)capacity;
    (void)settings;
    throw QuantizeError("this build has no palette quantizer (libimagequant): the picture has "
                        "more colours than its palette holds");
#endif
}

} // namespace

DecodedImage MapToPalette(const DecodedImage& picture, std::span<const Rgba> palette) {
    // An index is a single byte, so entries past 255 could not be reached.
    if (palette.empty() || palette.size() > 256)
        throw QuantizeError("a palette of " + std::to_string(palette.size()) +
                            " colours cannot take a picture");
    const DecodedImage rgba = ToRgba(picture);
    DecodedImage out = IndexedLike(rgba, std::vector<Rgba>(palette.begin(), palette.end()));
    // Starts with the palette's own colours and then remembers each nearest match, so the linear
    // search runs once per distinct missing colour, not once per pixel.
    std::unordered_map<std::uint32_t, std::uint8_t> cache;
    for (std::size_t i = 0; i < palette.size(); ++i)
        cache.emplace(Key(palette[i]), static_cast<std::uint8_t>(i)); // the first entry wins
    for (std::size_t i = 0; i < rgba.pixelCount(); ++i) {
        const Rgba c = ColourAt(rgba.pixels.data() + 4 * i);
        auto it = cache.find(Key(c));
        if (it == cache.end())
            it = cache.emplace(Key(c), Nearest(c, palette)).first;
        out.pixels[i] = it->second;
    }
    return out;
}

QuantizedPicture QuantizeToPalette(const DecodedImage& picture, std::span<const Rgba> palette,
                                   int capacity, PaletteChoice choice,
                                   const QuantizeSettings& settings) {
    if (capacity < 2 || capacity > 256)
        throw QuantizeError("a palette holds 2 to 256 colours, not " + std::to_string(capacity));
    if (picture.width <= 0 || picture.height <= 0)
        throw QuantizeError("the picture is empty");
    const DecodedImage rgba = ToRgba(picture);
    // Cut to the capacity, so that a 256-entry palette offered for a 4-bit type gives indices
    // below 16, as EncodePixels demands.
    const std::vector<Rgba> current(palette.begin(),
                                    palette.begin() +
                                        static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                            palette.size(), static_cast<std::size_t>(capacity))));
    QuantizedPicture q;

    if (choice == PaletteChoice::Shared) {
        if (current.empty())
            throw QuantizeError("the shared palette holds no colour");
        q.paletteKept = true;
        q.exact = MapExactly(rgba, current, q.image);
        // Replaces the partly filled image that the failed exact attempt left behind.
        if (!q.exact)
            q.image = MapToPalette(rgba, current);
        return q;
    }
    if (choice == PaletteChoice::Own && !current.empty() && MapExactly(rgba, current, q.image)) {
        q.paletteKept = q.exact = true;
        return q;
    }

    bool tooMany = false;
    const std::vector<Rgba> colours =
        DistinctColours(rgba, static_cast<std::size_t>(capacity), tooMany);
    if (!tooMany) {
        // Few enough colours: exact. An own palette keeps its entries where they are and takes
        // the missing colours behind them when there is room.
        std::vector<Rgba> merged = choice == PaletteChoice::Own ? current : std::vector<Rgba>{};
        if (choice == PaletteChoice::Own) {
            std::unordered_map<std::uint32_t, bool> have;
            for (const Rgba& c : merged)
                have.emplace(Key(c), true);
            for (const Rgba& c : colours)
                if (have.emplace(Key(c), true).second)
                    merged.push_back(c);
            // With capacity 16 and 14 entries, two missing colours still fit. Three would make 17,
            // so the old entries are dropped and the picture's own colours, at most 16, stand
            // alone.
            if (merged.size() > static_cast<std::size_t>(capacity))
                merged = colours;
        } else {
            merged = colours;
        }
        // Succeeds because merged holds each distinct colour of the picture. paletteKept stays
        // false even where the old entries remain in front, since the palette has grown.
        q.exact = MapExactly(rgba, merged, q.image);
        return q;
    }
    // exact stays false: more distinct colours than the capacity cannot all survive.
    q.image = Quantize(rgba, capacity, settings);
    return q;
}

EncodedPicture EncodePicture(ContainerFamily family, std::uint8_t id, const DecodedImage& picture,
                             int mipmaps, bool swizzled, std::span<const Rgba> palette,
                             PaletteChoice choice, const QuantizeSettings& settings) {
    const ImageType type = DescribeImageType(family, id);
    if (!type.known)
        throw PixelEncodeError("pixel " + type.name + " cannot be encoded");
    EncodedPicture out;
    // Made from the picture as given, before its colours are reduced, so the box filter averages
    // the original colours. A 4 x 4 picture asked for five levels gets two, 2 x 2 and 1 x 1.
    const std::vector<DecodedImage> levels = MakeMipmaps(picture, mipmaps);
    out.mipmaps = static_cast<int>(levels.size());
    // The order of calls is the order of storage: the full-size level must come first, because
    // DecodePixels reads from the start of the bytes.
    auto append = [&](const DecodedImage& level) {
        ByteBuffer bytes = EncodePixels(family, id, level, swizzled);
        if (out.pixels.empty())
            out.pixels = std::move(bytes);
        else
            out.pixels.insert(out.pixels.end(), bytes.begin(), bytes.end());
    };
    if (type.indexed) {
        const QuantizedPicture q = QuantizeToPalette(
            picture, palette, type.bitsPerPixel == 4 ? 16 : 256, choice, settings);
        out.palette = q.image.palette;
        out.paletteKept = q.paletteKept;
        out.exact = q.exact;
        append(q.image);
        // Filtering blends colours that the palette may lack, so smaller levels take the nearest
        // entries; the record has one palette for its levels.
        for (const DecodedImage& level : levels)
            append(MapToPalette(level, out.palette));
        return out;
    }
    append(picture);
    for (const DecodedImage& level : levels)
        append(level);
    // Only direct and DXT types get here. The swizzle covers indexed types alone, hence false, and
    // the smaller levels behind the first are ignored.
    const DecodedImage back =
        DecodePixels(family, id, picture.width, picture.height, out.pixels, {}, false);
    const auto same = [&](const DecodedImage& rgba) {
        return back.pixels.size() == rgba.pixels.size() &&
               std::equal(back.pixels.begin(), back.pixels.end(), rgba.pixels.begin());
    };
    // The decoded level is RGBA, so an indexed picture is expanded before the bytes are compared.
    // In 5:6:5 a red of 100 is stored as 12 and comes back as 99, which makes the result inexact.
    out.exact = picture.indexed ? same(ToRgba(picture)) : same(picture);
    return out;
}

} // namespace morvane
