// The interface's build (`npm run build` after the type check; scripts/build runs it): Vite's build
// of vite.config.ts, or of the configuration given with --config, through a logger of this file's
// own. The logger is given before Vite reads the configuration, so that it hears every warning:
// those Vite prints while it loads the configuration file as well as the bundler's and its own.
// With BRIVANE_WERROR=1 (scripts/build sets it, as CI does) a build that printed any warning fails
// once it is over.
//   node build.mjs [--config FILE]
import { build, createLogger } from 'vite';

const at = process.argv.indexOf('--config');
const configFile = at > 0 ? process.argv[at + 1] : undefined;

const logger = createLogger();
const warnings = [];
for (const method of ['warn', 'warnOnce']) {
  const print = logger[method].bind(logger);
  logger[method] = (message, options) => {
    warnings.push(message);
    print(message, options);
  };
}

await build({ configFile, customLogger: logger });
if (process.env.BRIVANE_WERROR === '1' && warnings.length > 0) {
  console.error(`the interface build printed ${warnings.length} warning(s); BRIVANE_WERROR=1 makes them errors:\n${warnings.join('\n')}`);
  process.exit(1);
}
