app.step("Log in");
app.fill({ role: "textbox", name: "User" }, params.user);
app.click(["#a", { css: "b", ocr: "c" }], { button: "Left" });
app.upload("#f", ["a.txt", "b.txt"]);
app.press("Ctrl+Alt+Del");
app.assert("x", "m");
