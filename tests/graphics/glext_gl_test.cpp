// SPDX-License-Identifier: GPL-3.0-or-later
// The GL extension loader against Mesa under a real X display (Xvfb).
#include "graphics/GLExtensions.h"
#include "graphics/Graphics.h"

#include "GlExtSupport.h"
#include "support/GlWindow.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace GLExt = Graphics::GLExtensions;
using glext_test::entry_point_names;

namespace {

// One log for queued work and for the driver look-ups it causes, so their
// order shows.
std::vector<std::string> events;

// Resolver that logs each name asked for and then forwards it to SDL_GL_GetProcAddress, putting
// look-ups into the same log as queued work.
void* logging_driver(const char* name)
{
    events.push_back(name);
    return SDL_GL_GetProcAddress(name);
}

// Logs its value with the extension flags set when it runs, showing which loads came before it.
void record(int value)
{
    events.push_back("record " + std::to_string(value) +
                     (GLExt::have_GL_ARB_multitexture() ? " multitexture" : "") +
                     (GLExt::have_GL_ARB_vertex_buffer_object() ? " vbo" : ""));
}

bool all_pointers_set(std::size_t row)
{
    const GLExt::Extension& extension = GLExt::extensions[row];
    for (std::size_t i = 0; i < extension.entry_point_count; ++i) {
        void* value;
        // Copies the bytes the entry's pointer field addresses into a void*, so a null function
        // slot counts as unset.
        std::memcpy(&value, extension.entry_points[i].pointer, sizeof value);
        if (!value) return false;
    }
    return true;
}

// Each test opens the window itself, some after queueing work for it.
class Mesa : public test_support::SdlOnDisplay {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SdlOnDisplay::SetUp());
        events.clear();
    }
    void TearDown() override
    {
        // The resolver a test installed is replaced with nullptr before the display goes, so it is
        // not left in place for later tests.
        GLExt::set_resolver(nullptr);
        SdlOnDisplay::TearDown();
    }
};

} // namespace

TEST_F(Mesa, LoadsVertexBufferObjectsAndMultitextureAndTheyWork)
{
    ASSERT_TRUE(Graphics::init(0));
    testing::internal::CaptureStderr();
    GLExt::require_GL_ARB_vertex_buffer_object();
    GLExt::require_GL_ARB_multitexture();
    // With both extensions present, the require calls print nothing to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(GLExt::have_GL_ARB_vertex_buffer_object());
    EXPECT_TRUE(GLExt::have_GL_ARB_multitexture());
    EXPECT_TRUE(all_pointers_set(GLExt::row_GL_ARB_vertex_buffer_object));
    EXPECT_TRUE(all_pointers_set(GLExt::row_GL_ARB_multitexture));

    // The pointers are the driver's functions: a buffer round trip...
    const float data[4] = {1.0f, 2.5f, -3.0f, 4.25f};
    float back[4] = {};
    GLuint buffer = 0;
    GLExt::glGenBuffersARB(1, &buffer);
    GLExt::glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
    GLExt::glBufferDataARB(GL_ARRAY_BUFFER_ARB, sizeof data, data, GL_STATIC_DRAW_ARB);
    GLExt::glGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, sizeof back, back);
    EXPECT_TRUE(GLExt::glIsBufferARB(buffer));
    EXPECT_EQ(std::memcmp(data, back, sizeof data), 0);
    GLExt::glDeleteBuffersARB(1, &buffer);
    // Once deleted, the name no longer counts as a buffer, so the delete entry point is the
    // driver's too.
    EXPECT_FALSE(GLExt::glIsBufferARB(buffer));

    // ...and a texture unit switch.
    GLExt::glActiveTextureARB(GL_TEXTURE1_ARB);
    GLint active = 0;
    // The active unit is read back through core GL, not through the loaded pointer.
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    EXPECT_EQ(active, GL_TEXTURE1_ARB);
    // Unit 0 is restored, and no GL error may have been raised by any call above.
    GLExt::glActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Mesa, ARowWithoutEntryPointsLoadsOnAContextWithoutIt)
{
    ASSERT_TRUE(Graphics::init(0));
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    ASSERT_NE(extensions, nullptr);
    // The test only means something if this Mesa lacks the extension, so it stops first if the
    // name appears.
    ASSERT_EQ(std::strstr(extensions, "GL_SGIX_shadow"), nullptr) << "this Mesa has GL_SGIX_shadow";
    EXPECT_TRUE(GLExt::load_GL_SGIX_shadow());
    EXPECT_TRUE(GLExt::have_GL_SGIX_shadow());
}

TEST_F(Mesa, QueuedRequestsRunOnceInQueueOrderWhenTheContextAppears)
{
    // Flags start false (another test in this process may have set them).
    GLExt::set_resolver([](const char*) -> void* { return nullptr; });
    // With a resolver that finds nothing, both loads fail, leaving their flags false before the
    // queue is built.
    GLExt::load_GL_ARB_multitexture();
    GLExt::load_GL_ARB_vertex_buffer_object();

    GLExt::set_resolver(logging_driver);
    // Calls and extension requests made before init are queued together; nothing runs yet, so the
    // log stays empty.
    Graphics::when_initialized(record, 1);
    GLExt::request_GL_ARB_multitexture_when_initialized();
    Graphics::when_initialized(record, 2);
    GLExt::require_GL_ARB_vertex_buffer_object_when_initialized();
    Graphics::when_initialized(record, 3);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(GLExt::have_GL_ARB_multitexture());

    testing::internal::CaptureStderr();
    ASSERT_TRUE(Graphics::init(0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Init runs the queue in order: record 1 sees no flags, the multitexture look-ups follow in
    // table order, record 2 sees multitexture, then the VBO look-ups, and record 3 sees both.
    std::vector<std::string> expected = {"record 1"};
    for (const std::string& name : entry_point_names(GLExt::row_GL_ARB_multitexture)) expected.push_back(name);
    expected.push_back("record 2 multitexture");
    for (const std::string& name : entry_point_names(GLExt::row_GL_ARB_vertex_buffer_object)) {
        expected.push_back(name);
    }
    expected.push_back("record 3 multitexture vbo");
    EXPECT_EQ(events, expected);

    // A second window runs nothing again.
    Graphics::deinit();
    // A second init after deinit leaves the log unchanged, so queued work ran once.
    ASSERT_TRUE(Graphics::init(0));
    EXPECT_EQ(events, expected);

    // Once the context exists, a request runs at once.
    events.clear();
    // With the context already up, the request runs at once, logging the fence row's look-ups in
    // table order.
    GLExt::request_GL_APPLE_fence_when_initialized();
    EXPECT_EQ(events, entry_point_names(GLExt::row_GL_APPLE_fence));
    EXPECT_TRUE(GLExt::have_GL_APPLE_fence());
}
