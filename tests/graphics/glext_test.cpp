// SPDX-License-Identifier: GPL-3.0-or-later
// The GL extension table and its operations, with a fake driver behind the
// resolver seam (no window, no GL context).
#include "graphics/GLExtensions.h"

#include "GlExtSupport.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace GLExt = Graphics::GLExtensions;
using glext_test::entry_point_names;

namespace {

// The fake driver: every entry point has its own address, except the ones
// named in `missing`; it records what it was asked for.
std::vector<std::string> asked;
// Names fake_driver answers with null. SetUp empties it, and tests fill it with the one or few
// names that should fail.
std::set<std::string> missing;
// When true, every lookup fails, whatever `missing` holds.
bool missing_all = false;
// operator[] creates a char for a name the first time it is used. std::map nodes never move, so
// &addresses[name] is a distinct, non-null address that stays the same for the whole run. That
// lets the driver and address_of agree on it.
std::map<std::string, char> addresses;

// The name is recorded before anything is decided, so failed lookups also show up in `asked`. That
// is how the tests see exactly where a load stopped.
void* fake_driver(const char* name)
{
    asked.push_back(name);
    if (missing_all || missing.count(name)) return nullptr;
    // Creates the char on first request; later requests for the same name return the same address.
    return &addresses[name];
}

// Goes through the same operator[] as fake_driver, so it gives the same address whether it is
// called before or after the driver.
void* address_of(const std::string& name)
{
    return &addresses[name];
}

// What a row's pointer holds now.
void* stored(const GLExt::EntryPoint& entry)
{
    // entry.pointer points at the storage of a function pointer. memcpy reads sizeof(void*) bytes
    // there as a void*, without casting between function and object pointer types.
    void* value;
    std::memcpy(&value, entry.pointer, sizeof value);
    return value;
}

// Turns one of the named function pointers into a void*, so it can be compared with address_of.
template <typename Function>
void* as_address(Function function)
{
    return reinterpret_cast<void*>(function);
}

// Every test in this fixture starts with an empty record, nothing missing, and fake_driver
// installed through set_resolver. TearDown passes nullptr to set_resolver. The SDL test at the end
// of the file runs outside this fixture.
class FakeDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // State is reset here, not left to the previous test, because gtest may filter or shuffle
        // tests.
        asked.clear();
        missing.clear();
        missing_all = false;
        GLExt::set_resolver(fake_driver);
    }
    void TearDown() override { GLExt::set_resolver(nullptr); }
};

// In ASCII order, which is the order the loader asks for them. Compared both with
// entry_point_names and with `asked`.
const std::vector<std::string> apple_fence = {
    "glDeleteFencesAPPLE", "glFinishFenceAPPLE", "glFinishObjectAPPLE", "glGenFencesAPPLE",
    "glIsFenceAPPLE", "glSetFenceAPPLE", "glTestFenceAPPLE", "glTestObjectAPPLE",
};
// Eleven names in ASCII order, used the same way as apple_fence.
const std::vector<std::string> arb_vertex_buffer_object = {
    "glBindBufferARB", "glBufferDataARB", "glBufferSubDataARB", "glDeleteBuffersARB",
    "glGenBuffersARB", "glGetBufferParameterivARB", "glGetBufferPointervARB",
    "glGetBufferSubDataARB", "glIsBufferARB", "glMapBufferARB", "glUnmapBufferARB",
};

} // namespace

TEST(ExtensionTable, HasItsRowsAndEntryPointsInAsciiOrder)
{
    // ASSERT rather than EXPECT: the loops below index with these totals, so a changed table stops
    // here.
    ASSERT_EQ(GLExt::extension_count, 252u);
    ASSERT_EQ(GLExt::entry_point_count, 845u);
    // `with` and `without` count rows that have entry points and rows that have none. next_entry
    // is where the next row's slice of the flat entry_points array must begin.
    std::size_t with = 0;
    std::size_t without = 0;
    std::size_t next_entry = 0;
    std::set<std::string> entry_names;
    std::set<void*> pointers;
    for (std::size_t row = 0; row < GLExt::extension_count; ++row) {
        const GLExt::Extension& extension = GLExt::extensions[row];
        SCOPED_TRACE(extension.name);
        EXPECT_EQ(std::strncmp(extension.name, "GL_", 3), 0);
        if (row > 0) {
            // strcmp below zero against the previous row means strictly ascending byte order, so
            // no two rows share a name.
            EXPECT_LT(std::strcmp(GLExt::extensions[row - 1].name, extension.name), 0);
        }
        (extension.entry_point_count ? with : without) += 1;
        // Rows take the flat list in order, without gaps.
        EXPECT_EQ(extension.entry_points, GLExt::entry_points + next_entry);
        // After the last row this must equal entry_point_count (checked below), so the slices
        // cover the flat list exactly, with no overlap and no tail.
        next_entry += extension.entry_point_count;
        for (std::size_t i = 0; i < extension.entry_point_count; ++i) {
            const GLExt::EntryPoint& entry = extension.entry_points[i];
            EXPECT_EQ(std::strncmp(entry.name, "gl", 2), 0) << entry.name;
            if (i > 0) {
                // Within a row the entry point names are also strictly ascending.
                EXPECT_LT(std::strcmp(extension.entry_points[i - 1].name, entry.name), 0);
            }
            // The sets collapse duplicates. Sizes of 845 at the end prove that no name and no
            // pointer slot appears in two places.
            entry_names.insert(entry.name);
            pointers.insert(entry.pointer);
        }
    }
    // 111 rows with entry points plus 141 without make the 252 rows.
    EXPECT_EQ(with, 111u);
    EXPECT_EQ(without, 141u);
    EXPECT_EQ(next_entry, 845u);
    // One pointer per entry point, each its own.
    EXPECT_EQ(entry_names.size(), 845u);
    EXPECT_EQ(pointers.size(), 845u);
    // The first and last names pin both ends of the sorted order.
    EXPECT_STREQ(GLExt::extensions[0].name, "GL_APPLE_client_storage");
    EXPECT_STREQ(GLExt::extensions[GLExt::extension_count - 1].name, "GL_WIN_specular_fog");
}

// How many entry points each row loads, row by row (rows not listed load
// none): the table's contract, beyond its totals.
TEST(ExtensionTable, EachRowHasItsNumberOfEntryPoints)
{
    // Rows missing from this map must have zero entry points.
    const std::map<std::string, std::size_t> counts = {
        {"GL_APPLE_element_array", 5}, {"GL_APPLE_fence", 8}, {"GL_APPLE_vertex_array_object", 4},
        {"GL_APPLE_vertex_array_range", 3}, {"GL_ARB_color_buffer_float", 1}, {"GL_ARB_draw_buffers", 1},
        {"GL_ARB_matrix_palette", 5}, {"GL_ARB_multisample", 1}, {"GL_ARB_multitexture", 34},
        {"GL_ARB_occlusion_query", 8}, {"GL_ARB_point_parameters", 2}, {"GL_ARB_shader_objects", 39},
        {"GL_ARB_texture_compression", 7}, {"GL_ARB_transpose_matrix", 4}, {"GL_ARB_vertex_blend", 10},
        {"GL_ARB_vertex_buffer_object", 11}, {"GL_ARB_vertex_program", 62}, {"GL_ARB_vertex_shader", 3},
        {"GL_ARB_window_pos", 16}, {"GL_ATI_draw_buffers", 1}, {"GL_ATI_element_array", 3},
        {"GL_ATI_envmap_bumpmap", 4}, {"GL_ATI_fragment_shader", 14}, {"GL_ATI_map_object_buffer", 2},
        {"GL_ATI_pn_triangles", 2}, {"GL_ATI_separate_stencil", 2}, {"GL_ATI_vertex_array_object", 12},
        {"GL_ATI_vertex_attrib_array_object", 3}, {"GL_ATI_vertex_streams", 45}, {"GL_EXT_blend_color", 1},
        {"GL_EXT_blend_equation_separate", 1}, {"GL_EXT_blend_func_separate", 1},
        {"GL_EXT_blend_minmax", 1}, {"GL_EXT_color_subtable", 2}, {"GL_EXT_compiled_vertex_array", 2},
        {"GL_EXT_convolution", 13}, {"GL_EXT_coordinate_frame", 22}, {"GL_EXT_copy_texture", 5},
        {"GL_EXT_cull_vertex", 2}, {"GL_EXT_depth_bounds_test", 1}, {"GL_EXT_draw_range_elements", 1},
        {"GL_EXT_fog_coord", 5}, {"GL_EXT_framebuffer_object", 17}, {"GL_EXT_histogram", 10},
        {"GL_EXT_index_func", 1}, {"GL_EXT_index_material", 1}, {"GL_EXT_light_texture", 3},
        {"GL_EXT_multi_draw_arrays", 2}, {"GL_EXT_multisample", 2}, {"GL_EXT_paletted_texture", 4},
        {"GL_EXT_pixel_transform", 4}, {"GL_EXT_point_parameters", 2}, {"GL_EXT_polygon_offset", 1},
        {"GL_EXT_secondary_color", 17}, {"GL_EXT_stencil_two_side", 1}, {"GL_EXT_subtexture", 2},
        {"GL_EXT_texture3", 2}, {"GL_EXT_texture_object", 6}, {"GL_EXT_texture_perturb_normal", 1},
        {"GL_EXT_vertex_array", 9}, {"GL_EXT_vertex_shader", 42}, {"GL_EXT_vertex_weighting", 3},
        {"GL_GREMEDY_string_marker", 1}, {"GL_HP_image_transform", 6}, {"GL_IBM_multimode_draw_arrays", 2},
        {"GL_IBM_vertex_array_lists", 8}, {"GL_INGR_blend_func_separate", 1},
        {"GL_INTEL_parallel_arrays", 4}, {"GL_MESA_resize_buffers", 1}, {"GL_MESA_window_pos", 24},
        {"GL_NV_evaluators", 9}, {"GL_NV_fence", 7}, {"GL_NV_fragment_program", 6},
        {"GL_NV_half_float", 46}, {"GL_NV_occlusion_query", 7}, {"GL_NV_pixel_data_range", 2},
        {"GL_NV_point_sprite", 2}, {"GL_NV_primitive_restart", 2}, {"GL_NV_register_combiners", 13},
        {"GL_NV_register_combiners2", 2}, {"GL_NV_vertex_array_range", 2}, {"GL_NV_vertex_program", 64},
        {"GL_PGI_misc_hints", 1}, {"GL_SGIS_detail_texture", 2}, {"GL_SGIS_fog_function", 2},
        {"GL_SGIS_multisample", 2}, {"GL_SGIS_pixel_texture", 6}, {"GL_SGIS_point_parameters", 2},
        {"GL_SGIS_sharpen_texture", 2}, {"GL_SGIS_texture4", 2}, {"GL_SGIS_texture_color_mask", 1},
        {"GL_SGIS_texture_filter4", 2}, {"GL_SGIX_async", 6}, {"GL_SGIX_depth_pass_instrument", 1},
        {"GL_SGIX_flush_raster", 1}, {"GL_SGIX_fragment_lighting", 18}, {"GL_SGIX_framezoom", 1},
        {"GL_SGIX_igloo_interface", 1}, {"GL_SGIX_instruments", 6}, {"GL_SGIX_list_priority", 6},
        {"GL_SGIX_pixel_texture", 1}, {"GL_SGIX_polynomial_ffd", 4}, {"GL_SGIX_reference_plane", 1},
        {"GL_SGIX_sprite", 4}, {"GL_SGIX_tag_sample_buffer", 1}, {"GL_SGI_color_table", 7},
        {"GL_SUNX_constant_data", 1}, {"GL_SUN_global_alpha", 8}, {"GL_SUN_mesh_array", 1},
        {"GL_SUN_triangle_list", 7}, {"GL_SUN_vertex", 40}
    };
    // std::map silently keeps only one of two equal keys, so a duplicated key would shrink the
    // size below 111 and fail here.
    ASSERT_EQ(counts.size(), 111u);
    std::size_t matched = 0;
    for (std::size_t row = 0; row < GLExt::extension_count; ++row) {
        const GLExt::Extension& extension = GLExt::extensions[row];
        const auto listed = counts.find(extension.name);
        // An unlisted row expects 0.
        EXPECT_EQ(extension.entry_point_count, listed == counts.end() ? 0u : listed->second) << extension.name;
        // The bool adds 1 for each listed row. A misspelt key matches no row and leaves matched
        // short of counts.size().
        matched += listed != counts.end();
    }
    EXPECT_EQ(matched, counts.size()) << "every listed row is in the table";
}

TEST(ExtensionTable, FindsRowsByTheirExactName)
{
    for (std::size_t row = 0; row < GLExt::extension_count; ++row) {
        // Each row's own name finds that row's index.
        EXPECT_EQ(GLExt::find_extension(GLExt::extensions[row].name), row);
    }
    EXPECT_EQ(GLExt::find_extension("GL_EXT_texture3"), GLExt::row_GL_EXT_texture3);
    // A longer name that starts with a real one, a truncated name, a trailing space, the empty
    // string and a name past the last row. Each must give the not-found value extension_count.
    for (const char* absent : {"GL_EXT_texture3D", "GL_APPLE_fenc", "GL_APPLE_fence ", "", "GL_ZZZ"}) {
        EXPECT_EQ(GLExt::find_extension(absent), GLExt::extension_count) << '"' << absent << '"';
    }
}

TEST_F(FakeDriver, NamedRowsLoadExactlyTheirEntryPointsInOrder)
{
    // These ASSERTs make sure the helper agrees with the hand-written lists, so comparing `asked`
    // with them below is meaningful.
    ASSERT_EQ(entry_point_names(GLExt::row_GL_APPLE_fence), apple_fence);
    ASSERT_EQ(entry_point_names(GLExt::row_GL_ARB_vertex_buffer_object), arb_vertex_buffer_object);

    EXPECT_TRUE(GLExt::load_GL_APPLE_fence());
    // Exactly the eight names in order: each asked once, nothing extra.
    EXPECT_EQ(asked, apple_fence);
    // The pointers named as the entry points hold what the driver gave.
    EXPECT_EQ((std::vector<void*>{as_address(GLExt::glDeleteFencesAPPLE), as_address(GLExt::glFinishFenceAPPLE),
                  as_address(GLExt::glFinishObjectAPPLE), as_address(GLExt::glGenFencesAPPLE),
                  as_address(GLExt::glIsFenceAPPLE), as_address(GLExt::glSetFenceAPPLE),
                  as_address(GLExt::glTestFenceAPPLE), as_address(GLExt::glTestObjectAPPLE)}),
        (std::vector<void*>{address_of("glDeleteFencesAPPLE"), address_of("glFinishFenceAPPLE"),
            address_of("glFinishObjectAPPLE"), address_of("glGenFencesAPPLE"), address_of("glIsFenceAPPLE"),
            address_of("glSetFenceAPPLE"), address_of("glTestFenceAPPLE"), address_of("glTestObjectAPPLE")}));

    // Cleared so that only the second load's lookups are compared.
    asked.clear();
    EXPECT_TRUE(GLExt::load_GL_ARB_vertex_buffer_object());
    EXPECT_EQ(asked, arb_vertex_buffer_object);
    EXPECT_EQ(as_address(GLExt::glBindBufferARB), address_of("glBindBufferARB"));
    EXPECT_EQ(as_address(GLExt::glMapBufferARB), address_of("glMapBufferARB"));
    EXPECT_EQ(as_address(GLExt::glUnmapBufferARB), address_of("glUnmapBufferARB"));
}

TEST_F(FakeDriver, EveryRowLoadsItsEntryPointsInOrderAndSetsItsFlag)
{
    for (std::size_t row = 0; row < GLExt::extension_count; ++row) {
        const GLExt::Extension& extension = GLExt::extensions[row];
        SCOPED_TRACE(extension.name);
        asked.clear();
        // Rows with no entry points also return true. For them `asked` must stay empty.
        EXPECT_TRUE(GLExt::load(row));
        EXPECT_TRUE(GLExt::have(row));
        EXPECT_EQ(asked, entry_point_names(row));
        for (std::size_t i = 0; i < extension.entry_point_count; ++i) {
            // Every slot of the row holds the address fake_driver handed out for its name.
            EXPECT_EQ(stored(extension.entry_points[i]), address_of(extension.entry_points[i].name));
        }
    }
}

TEST_F(FakeDriver, WithoutADriverOnlyRowsWithoutEntryPointsLoad)
{
    missing_all = true;
    for (std::size_t row = 0; row < GLExt::extension_count; ++row) {
        const GLExt::Extension& extension = GLExt::extensions[row];
        SCOPED_TRACE(extension.name);
        asked.clear();
        // A row with nothing to look up has nothing that can fail, so only rows without entry
        // points load.
        bool expected = extension.entry_point_count == 0;
        EXPECT_EQ(GLExt::load(row), expected);
        EXPECT_EQ(GLExt::have(row), expected);
        // Loading stops at the first entry point the driver lacks.
        EXPECT_EQ(asked.size(), expected ? 0u : 1u);
    }
}

TEST_F(FakeDriver, ADriverMissingTheLastEntryPointLeavesTheEarlierOnesSet)
{
    for (std::size_t row = 0; row < GLExt::extension_count; ++row) {
        const GLExt::Extension& extension = GLExt::extensions[row];
        // Skipped: a row without entry points has no last one to miss.
        if (extension.entry_point_count == 0) continue;
        SCOPED_TRACE(extension.name);
        const std::size_t last = extension.entry_point_count - 1;
        // Only the last lookup fails; the driver gives every earlier one.
        missing = {extension.entry_points[last].name};
        // Every earlier slot got filled, yet both load and the flag report failure.
        EXPECT_FALSE(GLExt::load(row));
        EXPECT_FALSE(GLExt::have(row));
        for (std::size_t i = 0; i < last; ++i) {
            EXPECT_EQ(stored(extension.entry_points[i]), address_of(extension.entry_points[i].name));
        }
        // The slot holds the driver's null, not an address kept from an earlier load.
        EXPECT_EQ(stored(extension.entry_points[last]), nullptr);

        // Loading again asks afresh and recomputes the flag.
        missing.clear();
        // With nothing missing, the same row loads and its flag turns true again.
        EXPECT_TRUE(GLExt::load(row));
        EXPECT_TRUE(GLExt::have(row));
        EXPECT_EQ(stored(extension.entry_points[last]), address_of(extension.entry_points[last].name));
    }
}

TEST_F(FakeDriver, AFailedEntryPointStopsTheLoadThere)
{
    // The fourth of the eight names in ASCII order.
    missing = {"glGenFencesAPPLE"};
    EXPECT_FALSE(GLExt::load_GL_APPLE_fence());
    // The first four names, up to and including the failing glGenFencesAPPLE. The four after it
    // are never asked for.
    EXPECT_EQ(asked, (std::vector<std::string>(apple_fence.begin(), apple_fence.begin() + 4)));
    // The named pointer itself holds the failed lookup's null.
    EXPECT_EQ(GLExt::glGenFencesAPPLE, nullptr);
}

TEST_F(FakeDriver, RequestPrintsItsLineForEveryRowThatFailsAndCarriesOn)
{
    missing_all = true;
    // Every row is requested with the driver lacking everything. request returns each time, so the
    // loop reaching every row shows that it carries on.
    for (std::size_t row = 0; row < GLExt::extension_count; ++row) {
        const GLExt::Extension& extension = GLExt::extensions[row];
        // Captured per row, so each row's output is compared on its own.
        testing::internal::CaptureStderr();
        GLExt::request(row);
        std::string expected = extension.entry_point_count
            ? std::string("Loading (optional) extension ") + extension.name + " fails.\n"
            : "";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    }

    // With the driver back, request and require on a loadable row print nothing and set the flag.
    missing_all = false;
    testing::internal::CaptureStderr();
    GLExt::request_GL_ARB_vertex_buffer_object();
    GLExt::require_GL_ARB_vertex_buffer_object();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(GLExt::have_GL_ARB_vertex_buffer_object());
}

TEST_F(FakeDriver, RequireStopsTheProgramWithItsLineAndTheAssertion)
{
    missing = {"glTestObjectAPPLE"};
    // EXPECT_DEATH runs the call in a child process. The ^…$ regex pins the whole of stderr to the
    // two lines: the required-extension line, then the assertion on `loaded`. Only the line number
    // is left open.
    EXPECT_DEATH(GLExt::require_GL_APPLE_fence(),
        "^Loading required extension GL_APPLE_fence fails\\.\n"
        "Assertion failed: loaded, file graphics/GLExtensions\\.cpp, line [0-9]+\n$");
    missing_all = true;
    // GL_EXT_texture3 has two entry points, so with the driver lacking everything it fails too.
    EXPECT_DEATH(GLExt::require(GLExt::row_GL_EXT_texture3),
        "^Loading required extension GL_EXT_texture3 fails\\.\nAssertion failed: loaded");
}

// Each row's own operations reach that row and no other.
TEST_F(FakeDriver, PerRowOperationsActOnTheirOwnRow)
{
    // One row's index together with that row's own load, have and request functions.
    struct Case {
        std::size_t row;
        bool (*load)();
        bool (*have)();
        void (*request)();
    };
    // The first and last rows, which both have no entry points, and rows with 1, 2, 8, 34 and 40.
    const Case cases[] = {
        {GLExt::row_GL_APPLE_client_storage, GLExt::load_GL_APPLE_client_storage,
            GLExt::have_GL_APPLE_client_storage, GLExt::request_GL_APPLE_client_storage},
        {GLExt::row_GL_APPLE_fence, GLExt::load_GL_APPLE_fence, GLExt::have_GL_APPLE_fence,
            GLExt::request_GL_APPLE_fence},
        {GLExt::row_GL_ARB_multitexture, GLExt::load_GL_ARB_multitexture, GLExt::have_GL_ARB_multitexture,
            GLExt::request_GL_ARB_multitexture},
        {GLExt::row_GL_EXT_texture3, GLExt::load_GL_EXT_texture3, GLExt::have_GL_EXT_texture3,
            GLExt::request_GL_EXT_texture3},
        {GLExt::row_GL_SGIX_depth_pass_instrument, GLExt::load_GL_SGIX_depth_pass_instrument,
            GLExt::have_GL_SGIX_depth_pass_instrument, GLExt::request_GL_SGIX_depth_pass_instrument},
        {GLExt::row_GL_SUN_vertex, GLExt::load_GL_SUN_vertex, GLExt::have_GL_SUN_vertex,
            GLExt::request_GL_SUN_vertex},
        {GLExt::row_GL_WIN_specular_fog, GLExt::load_GL_WIN_specular_fog, GLExt::have_GL_WIN_specular_fog,
            GLExt::request_GL_WIN_specular_fog},
    };
    for (const Case& c : cases) {
        const GLExt::Extension& extension = GLExt::extensions[c.row];
        SCOPED_TRACE(extension.name);
        EXPECT_EQ(GLExt::find_extension(extension.name), c.row);
        missing_all = false;
        asked.clear();
        EXPECT_TRUE(c.load());
        // `asked` matching this row's names shows that the row's own load reaches this row and not
        // a neighbour.
        EXPECT_EQ(asked, entry_point_names(c.row));
        EXPECT_TRUE(c.have());

        // Second phase: with everything missing, request must clear the flag of rows that have
        // entry points.
        missing_all = true;
        testing::internal::CaptureStderr();
        c.request();
        std::string printed = testing::internal::GetCapturedStderr();
        // Rows without entry points still load, so their flag stays true.
        EXPECT_EQ(c.have(), extension.entry_point_count == 0);
        EXPECT_EQ(printed, extension.entry_point_count
                ? std::string("Loading (optional) extension ") + extension.name + " fails.\n"
                : "");
    }
}

// Through SDL itself, before any window exists: no entry point is found,
// whether the video subsystem is down or up without OpenGL, and nothing crashes.
TEST(ExtensionLoaderWithoutContext, OnlyRowsWithoutEntryPointsLoad)
{
    // Only the timer is started, so the first pass runs with video down.
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER), 0) << SDL_GetError();
    for (bool video : {false, true}) {
        SCOPED_TRACE(video ? "video (dummy driver)" : "no video");
        if (video) {
            // The second pass brings video up, still with no window and no GL context.
            ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        }
        // GL_ARB_depth_texture is not in the count list, so it has no entry points and loads in
        // both passes. GL_ARB_multitexture has 34 and fails.
        EXPECT_TRUE(GLExt::load_GL_ARB_depth_texture());
        EXPECT_FALSE(GLExt::load_GL_ARB_multitexture());
        EXPECT_EQ(GLExt::glActiveTextureARB, nullptr);
        testing::internal::CaptureStderr();
        GLExt::request_GL_ARB_vertex_buffer_object();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Loading (optional) extension GL_ARB_vertex_buffer_object fails.\n");
    }
    // Shuts down both the timer and the video subsystem started above.
    SDL_Quit();
}
