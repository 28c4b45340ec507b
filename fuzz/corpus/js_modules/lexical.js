const t = `a${ {b: 1}.b }c`;
x = a / b / c;
return /[/]x/gi.test(s);
export const y = 1;
// cimport "z";
