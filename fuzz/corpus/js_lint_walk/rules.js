const page = {};
page.goto("/");
cy.get("a"); fetch(1); console.error(2);
app.waitFor({ window: "w" }); app.find([[1]]); app["x"]; params["p"];
app.click({ a: { b: [ (1, 2 ], } ) ;
