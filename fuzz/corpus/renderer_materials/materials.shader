textures/test/filter
{
    { map $lightmap }
    { map textures/test/filter.tga
      blendfunc filter }
}
textures/test/add { { map textures/test/glow.tga
                      blendfunc add } }
textures/test/blend { { map textures/test/glass.tga
                        blendfunc blend } }
textures/test/grate { { map textures/test/grate.tga
                        blendfunc add
                        alphafunc LT128 } }
textures/test/slime_water { { map textures/test/slime.tga } }
textures/test/pool { { map textures/liquids/Water1.jpg } }
textures/test/scroll { { map $whiteimage }
                       { clampmap textures/test/belt.tga
                         tcmod scroll 0.5 0
                         tcmod scale 2 2
                         tcmod scroll 0 1 } }
textures/test/rotate { { map textures/test/fan.tga
                         tcmod rotate 90 } }
textures/test/nan { deformvertexes wave nan sin nan 1 0 inf
                    { map textures/test/nan.tga
                      tcmod scroll nan 0
                      tcmod rotate inf
                      rgbgen const ( nan 1 inf ) } }
textures/test/pulse { deformvertexes normal 1 2
                      deformvertexes move 0 0 3 square 0 1 0.25 0.5
                      { map textures/test/pulse.tga
                        rgbgen wave triangle 0.5 0.5 0 2 } }
textures/test/anim { { animmap 5 textures/test/a.tga textures/test/b.tga } }
textures/test/noframes { { animmap 5 } }
textures/test/sky { skyparms env/space - - }
