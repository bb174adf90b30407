textures/base/wall
{
	qer_editorimage textures/base/wall.tga
	surfaceparm nomarks
	cull none
	sort additive
	skyparms env/sky 512 -
	fogparms ( 0.1 0.2 0.3 ) 2048
	deformvertexes move 1 2 3 sin 0 1 0 1
	{
		animmap 10 a.tga b.tga
		blendfunc GL_ONE GL_ONE
		tcgen vector ( 1 0 0 ) ( 0 1 0 )
		tcmod stretch sin 1 0.1 0 1
		rgbgen const ( 1 0.5 0 )
		alphagen portal 256
		alphafunc GE128
		depthfunc equal
		depthwrite
	}
}
{ nameless }
broken word
