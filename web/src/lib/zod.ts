// zod, configured once for the pages: the page policy forbids eval, so schemas never compile
// themselves into functions.

import { z } from "zod";

z.config({ jitless: true });

export { z };
