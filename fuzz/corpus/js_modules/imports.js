import common from "common";
import { a, b as c, } from "m";
import d, * as ns from "n";
