// /ysbMall: the 药师帮 mall through the stored 药师帮商城 login (drugAccount.ts): the product
// search by pages and a listing's group-buy records.
import { ApiFailure, fail, ok } from './envelope.js';
import { isRecord, text, type ApiRoute } from './context.js';
import { platformCall } from './drugAccount.js';

export const YSB_MALL = '药师帮商城';

export const ysbMallRoutes: ApiRoute[] = [
  {
    method: 'POST',
    path: '/ysbMall/search',
    handler: async (r) => {
      const b = await r.http.json();
      if (!isRecord(b)) throw new ApiFailure('请求体格式错误');
      const keyword = text(b.keyword).trim();
      if (!keyword) throw new ApiFailure('搜索关键词不能为空');
      const page = Number(b.page ?? 1);
      if (!Number.isInteger(page) || page < 1) throw new ApiFailure('page 应为从 1 开始的页码');
      const result = await platformCall(r, YSB_MALL, '/search', { body: { keyword, page } });
      return result.ok ? ok(result.data) : fail(result.message, result.code);
    },
  },
  {
    method: 'GET',
    path: '/ysbMall/getMoreRecordsForActivityDetail',
    handler: async (r) => {
      const id = r.query.get('wholesaleId') ?? '';
      if (!/^\d+$/.test(id)) throw new ApiFailure('wholesaleId 无效');
      const result = await platformCall(r, YSB_MALL, '/activityDetail', { query: { wholesaleId: id } });
      return result.ok ? ok(result.data) : fail(result.message, result.code);
    },
  },
];
