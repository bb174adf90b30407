#pragma once
// tinygltf as the GLB reader is built for this engine: no stb_image of its own (kr-image
// decodes), no image writing, no file-system code. Every user of tiny_gltf.h in the program
// must include it through this header so all translation units see the same classes.
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include <tiny_gltf.h>
