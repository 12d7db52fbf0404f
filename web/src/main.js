// The page's main module: host bridge, messaging core, vault and app controller load from here,
// in a fixed order.
