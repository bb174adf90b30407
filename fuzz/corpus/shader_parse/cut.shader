a { { map "x
