// Every stage of every renderer pipeline, compiled offline with glslangValidator from exactly
// the text kr-gpu hands GL, so a shader that only Mesa accepts fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "renderer/programs.hpp"
#include "support/process.hpp"
#include "support/temp_tree.hpp"

namespace kr::renderer {
namespace {

// The path comes from a build-time macro. The tests assert that it exists, so a missing tool fails
// them instead of skipping the check.
const std::string kValidator = KR_GLSLANG_VALIDATOR;

// glslangValidator's exit code and messages for the linked stages.
testsupport::ProcessResult validate(const std::vector<std::string>& files) {
    // The -l option links the given files as one program, so a mismatch between vertex outputs and
    // fragment inputs is caught as well as errors within a stage.
    std::vector<std::string> args{"-l"};
    args.insert(args.end(), files.begin(), files.end());
    return testsupport::run_process(kValidator, args);
}

TEST(ShaderSources, EveryPipelineStageCompilesAndLinksWithGlslang) {
    ASSERT_TRUE(!kValidator.empty() && std::filesystem::exists(kValidator))
        << "glslangValidator is missing: scripts/setup installs glslang-tools";
    testsupport::TempTree tree;
    const std::vector<PipelineProgram> programs = pipeline_programs(make_bind_group_layouts());
    ASSERT_FALSE(programs.empty());
    for (const PipelineProgram& program : programs) {
        // The slot defines are derived from the program's own groups, so a shader that uses a slot
        // outside its layout meets an undefined name and fails to compile.
        const std::string defines =
            gpu::PipelineLayout(std::string(program.layout_label), program.groups).glsl_defines();
        // glslangValidator picks the stage from the file extension, hence .vert and .frag.
        std::vector<std::string> files{
            tree.write(std::string(program.label) + ".vert",
                       gpu::glsl_stage_source(gpu::kStageVertex, program.vertex_entry, defines,
                                              program.shader.source))
                .string()};
        // An empty fragment entry marks a vertex-only pipeline, which is validated with its one
        // file.
        if (!program.fragment_entry.empty())
            files.push_back(tree.write(std::string(program.label) + ".frag",
                                       gpu::glsl_stage_source(gpu::kStageFragment, program.fragment_entry,
                                                              defines, program.shader.source))
                                .string());
        const auto result = validate(files);
        // EXPECT lets the loop go on, so one run reports every broken pipeline with its messages.
        EXPECT_EQ(result.exit_code, 0) << program.label << ":\n" << result.out << result.err;
    }
}

// Guards the test above: if the validator returned 0 for anything, that test would pass without
// proving a thing.
TEST(ShaderSources, TheValidatorRefusesWhatGlWouldRefuse) {
    ASSERT_TRUE(!kValidator.empty() && std::filesystem::exists(kValidator))
        << "glslangValidator is missing: scripts/setup installs glslang-tools";
    testsupport::TempTree tree;
    // A slot define the layout does not give, and a type error Mesa might let pass.
    const struct {
        const char* what;
        const char* vertex;
        const char* fragment;
    } cases[] = {
        {"undefined slot", "void vs_main() { gl_Position = vec4(0.0); }",
         "layout(binding = KR_TEX_3_0) uniform sampler2D t; layout(location = 0) out vec4 c;\n"
         "void fs_main() { c = texture(t, vec2(0.0)); }"},
        {"vec3 into vec4", "void vs_main() { gl_Position = vec4(0.0); }",
         "layout(location = 0) out vec4 c;\nvoid fs_main() { c = vec3(1.0); }"},
    };
    // Both vertex stages are valid, so the refusal has to come from the fragment text. The empty
    // defines leave KR_TEX_3_0 undefined, and GLSL has no implicit conversion from vec3 to vec4.
    for (const auto& c : cases) {
        const auto result = validate(
            {tree.write("bad.vert", gpu::glsl_stage_source(gpu::kStageVertex, "vs_main", "", c.vertex))
                 .string(),
             tree.write("bad.frag", gpu::glsl_stage_source(gpu::kStageFragment, "fs_main", "", c.fragment))
                 .string()});
        EXPECT_NE(result.exit_code, 0) << c.what;
    }
}

}  // namespace
}  // namespace kr::renderer
