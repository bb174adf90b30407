// The one tinygltf implementation of the program.
#include <fstream>  // its writer code needs this even without its file-system part

#define TINYGLTF_IMPLEMENTATION
#include "model/glb_tinygltf.hpp"
