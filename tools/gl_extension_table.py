#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the GL extension loader's table: graphics/GLExtensionTable.h and .cpp.

    tools/gl_extension_table.py            write the two files
    tools/gl_extension_table.py --check    exit 1 if the committed files differ

Entry point names and prototypes come from the Khronos registry (gl.xml, from
Debian's khronos-api package: scripts/deps --tools). Function pointer types are
the PFN...PROC types that GL/gl.h and GL/glext.h declare, as the C++
preprocessor sees them; an entry point they lack gets a type made from its
registry prototype. The output is committed, and the build never runs this.

Python 3 standard library only.
"""

import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_REGISTRY = "/usr/share/khronos-api/gl.xml"
OUTPUT_HEADER = "graphics/GLExtensionTable.h"
OUTPUT_SOURCE = "graphics/GLExtensionTable.cpp"

# The rows, in ASCII order, with the number of entry points each row loads.
# They come from the older registry this loader was first made from, and they
# are the loader's contract: today's registry only names the entry points. A
# row whose entry points today's registry counts differently must appear in
# RECONCILED below, or the generator stops.
ROWS = """
GL_APPLE_client_storage            0
GL_APPLE_element_array             5
GL_APPLE_fence                     8
GL_APPLE_specular_vector           0
GL_APPLE_transform_hint            0
GL_APPLE_vertex_array_object       4
GL_APPLE_vertex_array_range        3
GL_APPLE_ycbcr_422                 0
GL_ARB_color_buffer_float          1
GL_ARB_depth_texture               0
GL_ARB_draw_buffers                1
GL_ARB_fragment_program            0
GL_ARB_fragment_program_shadow     0
GL_ARB_fragment_shader             0
GL_ARB_half_float_pixel            0
GL_ARB_imaging                     0
GL_ARB_matrix_palette              5
GL_ARB_multisample                 1
GL_ARB_multitexture                34
GL_ARB_occlusion_query             8
GL_ARB_pixel_buffer_object         0
GL_ARB_point_parameters            2
GL_ARB_point_sprite                0
GL_ARB_shader_objects              39
GL_ARB_shading_language_100        0
GL_ARB_shadow                      0
GL_ARB_shadow_ambient              0
GL_ARB_texture_border_clamp        0
GL_ARB_texture_compression         7
GL_ARB_texture_cube_map            0
GL_ARB_texture_env_add             0
GL_ARB_texture_env_combine         0
GL_ARB_texture_env_crossbar        0
GL_ARB_texture_env_dot3            0
GL_ARB_texture_float               0
GL_ARB_texture_mirrored_repeat     0
GL_ARB_texture_non_power_of_two    0
GL_ARB_texture_rectangle           0
GL_ARB_transpose_matrix            4
GL_ARB_vertex_blend                10
GL_ARB_vertex_buffer_object        11
GL_ARB_vertex_program              62
GL_ARB_vertex_shader               3
GL_ARB_window_pos                  16
GL_ATI_draw_buffers                1
GL_ATI_element_array               3
GL_ATI_envmap_bumpmap              4
GL_ATI_fragment_shader             14
GL_ATI_map_object_buffer           2
GL_ATI_pixel_format_float          0
GL_ATI_pn_triangles                2
GL_ATI_separate_stencil            2
GL_ATI_text_fragment_shader        0
GL_ATI_texture_env_combine3        0
GL_ATI_texture_float               0
GL_ATI_texture_mirror_once         0
GL_ATI_vertex_array_object         12
GL_ATI_vertex_attrib_array_object  3
GL_ATI_vertex_streams              45
GL_EXT_422_pixels                  0
GL_EXT_abgr                        0
GL_EXT_bgra                        0
GL_EXT_blend_color                 1
GL_EXT_blend_equation_separate     1
GL_EXT_blend_func_separate         1
GL_EXT_blend_logic_op              0
GL_EXT_blend_minmax                1
GL_EXT_blend_subtract              0
GL_EXT_clip_volume_hint            0
GL_EXT_cmyka                       0
GL_EXT_color_matrix                0
GL_EXT_color_subtable              2
GL_EXT_compiled_vertex_array       2
GL_EXT_convolution                 13
GL_EXT_coordinate_frame            22
GL_EXT_copy_texture                5
GL_EXT_cull_vertex                 2
GL_EXT_depth_bounds_test           1
GL_EXT_draw_range_elements         1
GL_EXT_fog_coord                   5
GL_EXT_framebuffer_object          17
GL_EXT_histogram                   10
GL_EXT_index_array_formats         0
GL_EXT_index_func                  1
GL_EXT_index_material              1
GL_EXT_index_texture               0
GL_EXT_light_texture               3
GL_EXT_misc_attribute              0
GL_EXT_multi_draw_arrays           2
GL_EXT_multisample                 2
GL_EXT_packed_pixels               0
GL_EXT_paletted_texture            4
GL_EXT_pixel_buffer_object         0
GL_EXT_pixel_transform             4
GL_EXT_pixel_transform_color_table 0
GL_EXT_point_parameters            2
GL_EXT_polygon_offset              1
GL_EXT_rescale_normal              0
GL_EXT_secondary_color             17
GL_EXT_separate_specular_color     0
GL_EXT_shadow_funcs                0
GL_EXT_shared_texture_palette      0
GL_EXT_stencil_two_side            1
GL_EXT_stencil_wrap                0
GL_EXT_subtexture                  2
GL_EXT_texture                     0
GL_EXT_texture3                    2
GL_EXT_texture_compression_s3tc    0
GL_EXT_texture_cube_map            0
GL_EXT_texture_env_add             0
GL_EXT_texture_env_combine         0
GL_EXT_texture_env_dot3            0
GL_EXT_texture_filter_anisotropic  0
GL_EXT_texture_lod_bias            0
GL_EXT_texture_mirror_clamp        0
GL_EXT_texture_object              6
GL_EXT_texture_perturb_normal      1
GL_EXT_vertex_array                9
GL_EXT_vertex_shader               42
GL_EXT_vertex_weighting            3
GL_GREMEDY_string_marker           1
GL_HP_convolution_border_modes     0
GL_HP_image_transform              6
GL_HP_occlusion_test               0
GL_HP_texture_lighting             0
GL_IBM_cull_vertex                 0
GL_IBM_multimode_draw_arrays       2
GL_IBM_rasterpos_clip              0
GL_IBM_texture_mirrored_repeat     0
GL_IBM_vertex_array_lists          8
GL_INGR_blend_func_separate        1
GL_INGR_color_clamp                0
GL_INGR_interlace_read             0
GL_INGR_palette_buffer             0
GL_INTEL_parallel_arrays           4
GL_INTEL_texture_scissor           0
GL_MESA_pack_invert                0
GL_MESA_resize_buffers             1
GL_MESA_window_pos                 24
GL_MESA_ycbcr_texture              0
GL_NV_blend_square                 0
GL_NV_copy_depth_to_color          0
GL_NV_depth_clamp                  0
GL_NV_evaluators                   9
GL_NV_fence                        7
GL_NV_float_buffer                 0
GL_NV_fog_distance                 0
GL_NV_fragment_program             6
GL_NV_fragment_program2            0
GL_NV_fragment_program_option      0
GL_NV_half_float                   46
GL_NV_light_max_exponent           0
GL_NV_multisample_filter_hint      0
GL_NV_occlusion_query              7
GL_NV_packed_depth_stencil         0
GL_NV_pixel_data_range             2
GL_NV_point_sprite                 2
GL_NV_primitive_restart            2
GL_NV_register_combiners           13
GL_NV_register_combiners2          2
GL_NV_texgen_emboss                0
GL_NV_texgen_reflection            0
GL_NV_texture_compression_vtc      0
GL_NV_texture_env_combine4         0
GL_NV_texture_expand_normal        0
GL_NV_texture_rectangle            0
GL_NV_texture_shader               0
GL_NV_texture_shader2              0
GL_NV_texture_shader3              0
GL_NV_vertex_array_range           2
GL_NV_vertex_array_range2          0
GL_NV_vertex_program               64
GL_NV_vertex_program1_1            0
GL_NV_vertex_program2              0
GL_NV_vertex_program2_option       0
GL_NV_vertex_program3              0
GL_OES_read_format                 0
GL_OML_interlace                   0
GL_OML_resample                    0
GL_OML_subsample                   0
GL_PGI_misc_hints                  1
GL_PGI_vertex_hints                0
GL_REND_screen_coordinates         0
GL_SGIS_detail_texture             2
GL_SGIS_fog_function               2
GL_SGIS_generate_mipmap            0
GL_SGIS_multisample                2
GL_SGIS_pixel_texture              6
GL_SGIS_point_line_texgen          0
GL_SGIS_point_parameters           2
GL_SGIS_sharpen_texture            2
GL_SGIS_texture4                   2
GL_SGIS_texture_border_clamp       0
GL_SGIS_texture_color_mask         1
GL_SGIS_texture_edge_clamp         0
GL_SGIS_texture_filter4            2
GL_SGIS_texture_lod                0
GL_SGIS_texture_select             0
GL_SGIX_async                      6
GL_SGIX_async_histogram            0
GL_SGIX_async_pixel                0
GL_SGIX_blend_alpha_minmax         0
GL_SGIX_calligraphic_fragment      0
GL_SGIX_clipmap                    0
GL_SGIX_convolution_accuracy       0
GL_SGIX_depth_pass_instrument      1
GL_SGIX_depth_texture              0
GL_SGIX_flush_raster               1
GL_SGIX_fog_offset                 0
GL_SGIX_fog_scale                  0
GL_SGIX_fragment_lighting          18
GL_SGIX_framezoom                  1
GL_SGIX_igloo_interface            1
GL_SGIX_impact_pixel_texture       0
GL_SGIX_instruments                6
GL_SGIX_interlace                  0
GL_SGIX_ir_instrument1             0
GL_SGIX_list_priority              6
GL_SGIX_pixel_texture              1
GL_SGIX_pixel_tiles                0
GL_SGIX_polynomial_ffd             4
GL_SGIX_reference_plane            1
GL_SGIX_resample                   0
GL_SGIX_scalebias_hint             0
GL_SGIX_shadow                     0
GL_SGIX_shadow_ambient             0
GL_SGIX_sprite                     4
GL_SGIX_subsample                  0
GL_SGIX_tag_sample_buffer          1
GL_SGIX_texture_add_env            0
GL_SGIX_texture_coordinate_clamp   0
GL_SGIX_texture_lod_bias           0
GL_SGIX_texture_multi_buffer       0
GL_SGIX_texture_scale_bias         0
GL_SGIX_texture_select             0
GL_SGIX_vertex_preclip             0
GL_SGIX_ycrcb                      0
GL_SGIX_ycrcb_subsample            0
GL_SGIX_ycrcba                     0
GL_SGI_color_matrix                0
GL_SGI_color_table                 7
GL_SGI_depth_pass_instrument       0
GL_SGI_texture_color_table         0
GL_SUNX_constant_data              1
GL_SUN_convolution_border_modes    0
GL_SUN_global_alpha                8
GL_SUN_mesh_array                  1
GL_SUN_slice_accum                 0
GL_SUN_triangle_list               7
GL_SUN_vertex                      40
GL_WIN_phong_shading               0
GL_WIN_specular_fog                0
"""

# Rows where today's registry and the row list disagree, and what we load.
#   row: (registry name, entry points or None for "as the registry has them")
# The reason for each is in its comment.
RECONCILED = {
    # All 19 of its registry entry points are shared with
    # GL_ARB_vertex_program (glBindProgramARB, glProgramStringARB, ...) and
    # load with that row; the row itself has none.
    "GL_ARB_fragment_program": ("GL_ARB_fragment_program", []),
    # The registry lists the imaging subset's core 1.2 names (glBlendColor,
    # glColorTable, ...), which OpenGL itself provides, not an extension.
    "GL_ARB_imaging": ("GL_ARB_imaging", []),
    # Registry: 46. Only three are its own; the other 43 (glVertexAttrib*ARB,
    # glEnableVertexAttribArrayARB, ...) belong to GL_ARB_vertex_program.
    "GL_ARB_vertex_shader": ("GL_ARB_vertex_shader", [
        "glBindAttribLocationARB", "glGetActiveAttribARB", "glGetAttribLocationARB"]),
    # Registry: 6. The two queries glGetPixelTransformParameter{f,i}vEXT were
    # added to the registry later; the row loads the four setters.
    "GL_EXT_pixel_transform": ("GL_EXT_pixel_transform", [
        "glPixelTransformParameterfEXT", "glPixelTransformParameterfvEXT",
        "glPixelTransformParameteriEXT", "glPixelTransformParameterivEXT"]),
    # Short names of GL_EXT_texture3D and GL_SGIS_texture4D (the old list cut
    # the names at the capital D). The row names stay, since they are part of
    # the identifiers and the messages; the entry points are the registry's.
    "GL_EXT_texture3": ("GL_EXT_texture3D", None),
    "GL_SGIS_texture4": ("GL_SGIS_texture4D", None),
    # The registry lists none; the old list had one. That list has no GL_3DFX_
    # rows (their names start with a digit), and the one entry point of
    # GL_3DFX_tbuffer, next after this extension in the old registry's order,
    # evidently went to this row. Kept, so the row loads what it always
    # loaded: a driver without glTbufferMask3DFX reports the row not loaded.
    "GL_SGIX_depth_pass_instrument": ("GL_SGIX_depth_pass_instrument", ["glTbufferMask3DFX"]),
    # Gone from today's registry; none of them had entry points.
    "GL_EXT_color_matrix": (None, []),
    "GL_INGR_palette_buffer": (None, []),
    "GL_INTEL_texture_scissor": (None, []),
    "GL_SGIX_fog_scale": (None, []),
    "GL_SGIX_impact_pixel_texture": (None, []),
    "GL_SGIX_texture_select": (None, []),
    "GL_SGI_depth_pass_instrument": (None, []),
}


def fail(message):
    sys.exit("gl_extension_table: " + message)


def parse_rows():
    rows = []
    for line in ROWS.split("\n"):
        if line.strip():
            name, count = line.split()
            rows.append((name, int(count)))
    names = [name for name, _ in rows]
    if names != sorted(set(names)):
        fail("the row list must be in ASCII order without repeats")
    return rows


def read_registry(path):
    """Returns ({command: element}, {extension: sorted command names}) for desktop GL."""
    root = ET.parse(path).getroot()
    commands = {c.find("proto/name").text: c for c in root.find("commands")}
    extensions = {}
    for extension in root.find("extensions"):
        names = set()
        for require in extension.findall("require"):
            if require.get("api") not in (None, "gl"):
                continue  # GL ES only
            names.update(c.get("name") for c in require.findall("command"))
        extensions[extension.get("name")] = sorted(names)
    return commands, extensions


def row_entry_points(rows, commands, extensions):
    """Each row's entry points in ASCII order, checked against the row's count."""
    for name in RECONCILED:
        if name not in dict(rows):
            fail(f"{name} in RECONCILED is not a row")
    table = []
    for name, count in rows:
        registry_name, chosen = RECONCILED.get(name, (name, None))
        if chosen is None:
            if registry_name not in extensions:
                fail(f"{registry_name} is not in the registry; say why in RECONCILED")
            chosen = extensions[registry_name]
        for entry in chosen:
            if entry not in commands:
                fail(f"{name}: {entry} is not in the registry")
        if len(chosen) != count:
            fail(f"{name}: the registry has {len(chosen)} entry points, the row list {count};"
                 " say what to load in RECONCILED")
        table.append((name, sorted(chosen)))
    seen = {}
    for name, entries in table:
        for entry in entries:
            if entry in seen:
                fail(f"{entry} is in both {seen[entry]} and {name}; each has one pointer")
            seen[entry] = name
    return table


def declared_types():
    """The PFN...PROC typedef names visible after including GL/gl.h and GL/glext.h."""
    compiler = os.environ.get("CXX", "c++")
    source = "#include <GL/gl.h>\n#include <GL/glext.h>\n"
    result = subprocess.run([compiler, "-E", "-x", "c++", "-"], input=source,
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail("the preprocessor could not read GL/gl.h and GL/glext.h:\n" + result.stderr)
    return set(re.findall(r"\(\s*\*\s*(PFN\w+PROC)\s*\)", result.stdout))


def type_name(entry):
    return "PFN" + entry.upper() + "PROC"


def prototype_typedef(command):
    """A typedef in glext.h's own form, made from the registry prototype."""
    proto = command.find("proto")
    name = proto.find("name").text
    result = "".join(proto.itertext())[: -len(name)].strip()
    params = ", ".join(" ".join("".join(p.itertext()).split()) for p in command.findall("param"))
    return f"typedef {result} (APIENTRYP {type_name(name)})({params or 'void'});"


def generate(table, commands, types, source_label):
    banner = [
        f"// Generated by tools/gl_extension_table.py from {source_label}.",
        "// Do not edit: change the generator and run it again.",
    ]
    entry_count = sum(len(entries) for _, entries in table)

    h = banner + [
        "#pragma once",
        "",
        "// graphics/GLExtensions.h includes this; include that header instead.",
        "",
        "namespace Graphics::GLExtensions {",
        "",
        f"inline constexpr std::size_t extension_count = {len(table)};",
        f"inline constexpr std::size_t entry_point_count = {entry_count};",
        "",
        "// Every row in ASCII order of its name, and every entry point, row by row.",
        "extern const Extension extensions[extension_count];",
        "extern const EntryPoint entry_points[entry_point_count];",
        "",
        "// Row numbers for the generic operations.",
        "enum : std::size_t {",
    ]
    h += [f"    row_{name}," for name, _ in table]
    h += ["};", ""]

    missing = [e for _, entries in table for e in entries if type_name(e) not in types]
    if missing:
        h += ["// Types GL/glext.h does not declare, from the registry's prototypes."]
        h += [prototype_typedef(commands[e]) for e in missing]
        h += [""]

    for name, entries in table:
        row = f"row_{name}"
        h.append(f"// {name}")
        h += [f"extern {type_name(e)} {e};" for e in entries]
        h += [
            f"inline bool load_{name}() {{ return load({row}); }}",
            f"inline void require_{name}() {{ require({row}); }}",
            f"inline void request_{name}() {{ request({row}); }}",
            f"inline bool have_{name}() {{ return have({row}); }}",
            f"inline void require_{name}_when_initialized() {{ require_when_initialized({row}); }}",
            f"inline void request_{name}_when_initialized() {{ request_when_initialized({row}); }}",
            "",
        ]
    h += ["} // namespace Graphics::GLExtensions", ""]

    c = banner + [
        '#include "graphics/GLExtensions.h"',
        "",
        "namespace Graphics::GLExtensions {",
        "",
    ]
    for name, entries in table:
        c += [f"{type_name(e)} {e} = nullptr;" for e in entries]
    c += ["", "const EntryPoint entry_points[entry_point_count] = {"]
    for name, entries in table:
        c += [f'    {{"{e}", &{e}}},' for e in entries]
    c += ["};", "", "const Extension extensions[extension_count] = {"]
    first = 0
    for name, entries in table:
        c.append(f'    {{"{name}", entry_points + {first}, {len(entries)}}},')
        first += len(entries)
    c += ["};", "", "} // namespace Graphics::GLExtensions", ""]
    return "\n".join(h), "\n".join(c)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--registry", default=DEFAULT_REGISTRY, help="path of gl.xml")
    parser.add_argument("--out", default=ROOT, help="tree to write graphics/ into")
    parser.add_argument("--check", action="store_true",
                        help="compare with the files in the tree instead of writing them")
    args = parser.parse_args()

    if not os.path.exists(args.registry):
        fail(f"no registry at {args.registry} (Debian: scripts/deps --tools installs khronos-api)")
    commands, extensions = read_registry(args.registry)
    table = row_entry_points(parse_rows(), commands, extensions)
    header, source = generate(table, commands, declared_types(), "the Khronos registry, gl.xml")

    stale = []
    for relative, text in ((OUTPUT_HEADER, header), (OUTPUT_SOURCE, source)):
        path = os.path.join(args.out, relative)
        if args.check:
            try:
                with open(path, encoding="utf-8") as existing:
                    current = existing.read() == text
            except FileNotFoundError:
                current = False
            if not current:
                stale.append(relative)
        else:
            with open(path, "w", encoding="utf-8") as output:
                output.write(text)
    if stale:
        fail("out of date, run tools/gl_extension_table.py: " + ", ".join(stale))


if __name__ == "__main__":
    main()
