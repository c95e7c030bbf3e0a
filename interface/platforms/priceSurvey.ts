// The 药师帮 mall survey of 智能调价: for each distinct ticked product (drug name immediately followed
// by its 规格, strength and pack size) page through the mall's search, keep the listings with
// orders, and fetch the group-buy records of up to six of them. Everything it gathers goes to the console.
import { createLimiter, type Limiter } from './limiter';
import { getActivityDetailRecords, searchMall, type MallListing } from './ysbApi';

export const MAX_PAGES = 3;
export const LISTINGS_WANTED = 6;
export const KEYWORD_LIMIT = 20;
export const DETAIL_LIMIT = 30;

export interface PriceRow {
  wholesaleId: number | string;
  drugName: string;
  spec: string;
  manufacturer: string;
}

/** One item per distinct search name, at the place of its first ticked row (tabs in order). */
export function buildSurveyItems(tickedRowsByTab: PriceRow[][]): string[] {
  const names: string[] = [];
  for (const rows of tickedRowsByTab) {
    for (const row of rows) {
      const name = `${row.drugName ?? ''}${row.spec ?? ''}`;
      if (!names.includes(name)) names.push(name);
    }
  }
  return names;
}

export interface SurveyCounts {
  finished: number;
  successes: number;
  failures: number;
}

export interface SurveyOptions {
  onProgress: (percent: number) => void;
  /** Search names surveyed at once; detail requests in flight across all names. */
  keywordLimiter?: Limiter;
  detailLimiter?: Limiter;
}

const roundTwo = (n: number) => Math.round(n * 100) / 100;

async function collectListings(name: string, counts: SurveyCounts): Promise<MallListing[]> {
  let page = 1;
  let pageCount = 1;
  const collected: MallListing[] = [];
  for (;;) {
    if (page > MAX_PAGES) {
      console.log(`关键词 ${name} 达到最大页数限制 ${MAX_PAGES}`);
      break;
    }
    if (collected.length >= LISTINGS_WANTED) {
      console.log(`关键词 ${name} 已满足数量 ${LISTINGS_WANTED}，停止翻页`);
      break;
    }
    if (page > pageCount) break;
    console.log(`关键词 ${name} 请求第 ${page} 页`);
    const started = performance.now();
    const result = await searchMall(name, page);
    console.log(`关键词 ${name} 第 ${page} 页耗时: ${Math.round(performance.now() - started)}ms`);
    if (!result.ok) {
      console.error(`关键词 ${name} 请求失败 page=${page}`, result);
      counts.failures++;
      break;
    }
    pageCount = Number(result.data?.totalPage) || 1;
    const listings = result.data?.wholesales ?? [];
    const withOrders = listings.filter((l) => l.order_amount);
    collected.push(...withOrders);
    console.log(`关键词 ${name} | 页 ${page}/${pageCount} | 本页有效 ${withOrders.length} | 原始 ${listings.length}`);
    page++;
  }
  console.log(`关键词 ${name} 收集到 wholesales 数量:`, collected.length);
  return collected;
}

async function fetchDetail(listing: MallListing, counts: SurveyCounts): Promise<void> {
  const id = listing.wholesaleid;
  try {
    const started = performance.now();
    const result = await getActivityDetailRecords(id);
    console.log(`详情请求 wholesaleid ${id} 耗时: ${Math.round(performance.now() - started)}ms`);
    if (!result.ok) {
      console.error(`详情请求失败 wholesaleid=${id}`, result);
      counts.failures++;
      return;
    }
    const records = result.data?.alreadyWholesaleListForDetailList?.results ?? [];
    console.log(`wholesaleid ${id} 详情数量:`, records.length, records);
    counts.successes++;
  } catch (e) {
    console.error(`详情请求异常 wholesaleid=${id}`, e);
    counts.failures++;
  }
}

/** Surveys every name; resolves with the counts when all have finished. */
export async function runSurvey(names: string[], options: SurveyOptions): Promise<SurveyCounts> {
  const keywordLimiter = options.keywordLimiter ?? createLimiter(KEYWORD_LIMIT);
  const detailLimiter = options.detailLimiter ?? createLimiter(DETAIL_LIMIT);
  const counts: SurveyCounts = { finished: 0, successes: 0, failures: 0 };
  const total = names.length;
  await Promise.all(
    names.map((name) =>
      keywordLimiter.run(async () => {
        try {
          const listings = await collectListings(name, counts);
          if (!listings.length) {
            console.error(`关键词 ${name} 没有有效 wholesales 数据`);
            counts.failures++;
          } else {
            await Promise.all(listings.slice(0, LISTINGS_WANTED).map((l) => detailLimiter.run(() => fetchDetail(l, counts))));
          }
        } catch (e) {
          console.error(`关键词 ${name} 执行异常`, e);
          counts.failures++;
        } finally {
          counts.finished++;
          const percent = roundTwo((counts.finished / total) * 100);
          options.onProgress(percent);
          console.log(`进度: ${counts.finished}/${total} (${percent}%)`, `成功:${counts.successes}`, `失败:${counts.failures}`);
        }
      }),
    ),
  );
  return counts;
}
