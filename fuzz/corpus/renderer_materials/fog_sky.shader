textures/fog/murk
{
    fogparms ( 0.1 0.2 nan ) inf
    surfaceparm fog
}
textures/sky/space
{
    skyparms env/space - -
    { map $lightmap }
    { animmap 2 a.tga b.jpg
      rgbgen wave noise 1e38 1e38 inf nan
      tcmod rotate -inf }
}
